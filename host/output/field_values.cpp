#include "host/output/field_values.h"

#include <arpa/inet.h>

#include <cstdio>

#include "host/services/flow_record.h"
#include "host/output/presentation.h"
#include "host/output/tunnel_fields.h"

namespace host {

namespace {

using Text = std::optional<std::string>;

// The host's fields, in the order of host_field_names.
enum class HostField {
    TimeFirst, TimeLast, Duration, Packets, Bytes, Interface, SrcIp, DstIp,
    Protocol, SrcPort, DstPort, TcpFlags, IpVersion, SrcMac, DstMac,
};

std::string seconds_text(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000));
    return text;
}

std::string mac_text(const uint8_t *m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

Text address_text(const void *record, uint8_t version, size_t v4_offset, size_t v6_offset) {
    if (version == 4) return ipv4_text(record_field<uint32_t>(record, v4_offset));
    if (version == 6) {
        char text[INET6_ADDRSTRLEN];
        uint8_t wire[16];
        ip6_from_record(record, v6_offset, wire);
        return inet_ntop(AF_INET6, wire, text, sizeof text) ? Text(text) : Text();
    }
    return std::nullopt;
}

// A registered field for programs: its text fill as it stands, except the
// ICMP type and code, which the record keeps as one host-order number
// (type in the high byte) and programs get as "type/code", as people do.
Text registered_program_text(const RegisteredField &f, const void *record) {
    return f.name == tunnel_fields::kIcmpTypeCode ? present_registered(f, record) : registered_text(f, record);
}

}  // namespace

uint64_t flow_bytes(const void *record) { return record_field<uint64_t>(record, kOctetsOffset); }
uint64_t flow_packets(const void *record) { return record_field<uint32_t>(record, FR_PACKETS); }

FieldValues::FieldValues(const FieldRegistry &registry, uint64_t mac_offset)
    : registry_(registry), mac_offset_(mac_offset), derived_(registry) {
    catalog_.host = host_field_names(mac_offset != 0);
    catalog_.registry = &registry;
    if (derived_.available()) catalog_.derived = derived_field_names();
    all_ = all_fields(catalog_);
}

std::optional<SelectedField> FieldValues::find(std::string_view name) const { return find_field(name, all_); }

bool FieldValues::numeric(const SelectedField &field) const {
    if (field.kind != FieldKind::Host) return false;
    switch (HostField(field.index)) {
    case HostField::Packets:
    case HostField::Bytes:
    case HostField::Interface:
    case HostField::Protocol:
    case HostField::SrcPort:
    case HostField::DstPort:
    case HostField::TcpFlags:
    case HostField::IpVersion: return true;
    default: return false;
    }
}

Text FieldValues::text(const SelectedField &field, const void *record, ValueForm form) const {
    switch (field.kind) {
    case FieldKind::Host: return host_text(field.index, record, form);
    case FieldKind::Registered: {
        const RegisteredField &f = registry_.fields[field.index];
        return form == ValueForm::People ? present_registered(f, record) : registered_program_text(f, record);
    }
    case FieldKind::Derived: return derived_.text(Derived(field.index), record);
    }
    return std::nullopt;
}

Text FieldValues::host_text(size_t index, const void *r, ValueForm form) const {
    const bool people = form == ValueForm::People;
    const uint8_t version = record_field<uint8_t>(r, FR_IP_VERSION);
    const uint64_t first = record_field<uint64_t>(r, FR_TIME_FIRST), last = record_field<uint64_t>(r, FR_TIME_LAST);
    auto named = [&](std::string_view name, uint64_t value) {
        return people ? present_value(name, value) : std::to_string(value);
    };
    const auto *mac = static_cast<const uint8_t *>(r) + mac_offset_;
    switch (HostField(index)) {
    case HostField::TimeFirst: return people ? time_text(first) : seconds_text(first);
    case HostField::TimeLast: return people ? time_text(last) : seconds_text(last);
    case HostField::Duration:
        return people ? duration_text(first, last) : seconds_text(last > first ? last - first : 0);
    case HostField::Packets: return std::to_string(flow_packets(r));
    case HostField::Bytes: return std::to_string(flow_bytes(r));
    case HostField::Interface: return std::to_string(record_field<uint16_t>(r, FR_INTERFACE_ID));
    case HostField::SrcIp: return address_text(r, version, FR_SRC_IP, FR_SRC_IP);
    case HostField::DstIp: return address_text(r, version, FR_DST_IP4, FR_DST_IP6);
    case HostField::Protocol: return named("protocol", record_field<uint8_t>(r, FR_PROTOCOL));
    case HostField::SrcPort: return std::to_string(record_field<uint16_t>(r, FR_SRC_PORT));
    case HostField::DstPort: return std::to_string(record_field<uint16_t>(r, FR_DST_PORT));
    case HostField::TcpFlags: return named("tcp_flags", record_field<uint8_t>(r, kTcpFlagsOffset));
    case HostField::IpVersion: return std::to_string(version);
    case HostField::SrcMac: return mac_offset_ ? Text(mac_text(mac)) : Text();
    case HostField::DstMac: return mac_offset_ ? Text(mac_text(mac + 6)) : Text();
    }
    return std::nullopt;
}

}  // namespace host
