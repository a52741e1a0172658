/*
 * Gives the text, number, kind and column shape of one named field of a flow record. Each of these
 * calls goes by the field's kind: host fields lead to kHostFields, registered ones to the registry
 * and their presentation, derived ones to derived_. The constructor builds the catalog once from
 * those same lists, and a SelectedField carries an index into them, so a field must come from a
 * catalog of the same registry. Records are only read.
 */
#include "host/output/field_values.h"

#include <arpa/inet.h>

#include <cstdio>

#include "host/services/flow_record.h"

namespace host {

namespace {

using Text = std::optional<std::string>;

// An IPv6 address as text: the width of a column that holds any.
constexpr size_t kIpv6TextWidth = 39;

std::string mac_text(const uint8_t *m) {
    // Six pairs of hex digits, five colons and the terminating null make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

// The version byte picks the storage: version 4 is a 32-bit number at offset, version 6 lies at
// offset6 and is first turned into the 16 network-order bytes inet_ntop expects.
Text address_text(const HostField &f, const void *record) {
    const uint8_t version = record_field<uint8_t>(record, FR_IP_VERSION);
    if (version == 4) return ipv4_text(record_field<uint32_t>(record, f.offset));
    if (version == 6) {
        char text[INET6_ADDRSTRLEN];
        uint8_t wire[16];
        ip6_from_record(record, f.offset6, wire);
        return inet_ntop(AF_INET6, wire, text, sizeof text) ? Text(text) : Text();
    }
    return std::nullopt;
}

std::optional<uint64_t> host_value(const HostField &f, const void *record) {
    switch (f.place) {
    case Place::Record: return host_number(f, record);
    case Place::Span: {
        const uint64_t first = record_field<uint64_t>(record, FR_TIME_FIRST);
        const uint64_t last = record_field<uint64_t>(record, FR_TIME_LAST);
        // A last time before the first would wrap to a huge duration, so it gives 0.
        return last > first ? last - first : 0;
    }
    case Place::IpAddress:
    case Place::MacArea: break;
    }
    return std::nullopt;
}

std::vector<std::string> names_of(const std::vector<DerivedField> &fields) {
    std::vector<std::string> names;
    for (const auto &f : fields) names.push_back(f.name);
    return names;
}

}  // namespace

Text FieldValues::host_text(const HostField &f, const void *record, ValueForm form) const {
    if (f.place == Place::IpAddress) return address_text(f, record);
    if (f.place == Place::MacArea) {
        // Without this test an offset of 0 would print bytes of the record's base fields as a MAC
        // address.
        if (mac_offset_ == 0) return std::nullopt;
        return mac_text(static_cast<const uint8_t *>(record) + mac_offset_ + f.offset);
    }
    // Address and MAC fields have returned above, and those are the places for which host_value
    // has no number, so the dereference holds.
    const uint64_t v = *host_value(f, record);
    if (form == ValueForm::People) return f.people == PeopleForm::Timestamp ? people_time(v) : people_text(f.people, v);
    return f.kind == ValueKind::Time ? seconds_text(v) : std::to_string(v);
}

uint64_t flow_bytes(const void *record) { return record_field<uint64_t>(record, kOctetsOffset); }
// The counter is 32 bits wide in the record and is widened here; a 64-bit read would take in the
// bytes after it.
uint64_t flow_packets(const void *record) { return record_field<uint32_t>(record, FR_PACKETS); }

FieldValues::FieldValues(const FieldRegistry &registry, uint64_t mac_offset, const Presentations &presentations,
                         ValueSettings settings)
    : registry_(registry), mac_offset_(mac_offset), presentations_(presentations), settings_(std::move(settings)),
      derived_(presentations.derived_fields(registry)) {
    catalog_.host = host_field_names(mac_offset != 0);
    catalog_.registry = &registry;
    // Names keep the order of derived_, since a derived field's catalog index is used to reach
    // into it.
    catalog_.derived = names_of(derived_);
    all_ = all_fields(catalog_);
}

std::optional<SelectedField> FieldValues::find(std::string_view name) const {
    std::optional<SelectedField> f = find_field(name, all_);
    // The name is known but the process kind that writes it does not run, so a layout gets nullopt
    // rather than a column that stays empty.
    if (f && f->kind == FieldKind::Registered && !settings_.process_fields) {
        const FieldPresentation *p = presentations_.field(registry_.fields[f->index].name);
        if (p != nullptr && p->by_process) return std::nullopt;
    }
    return f;
}

std::string FieldValues::people_time(uint64_t ns, bool with_date) const {
    std::optional<uint64_t> origin;
    // The origin is asked for at each call, since it is unknown until the first packet. Until then
    // ns serves as its own origin.
    if (settings_.time == TimeFormat::Relative && settings_.time_origin) origin = settings_.time_origin();
    return time_text(ns, settings_.time, origin.value_or(ns), with_date);
}

Text FieldValues::text(const SelectedField &field, const void *record, ValueForm form) const {
    switch (field.kind) {
    case FieldKind::Host: return host_text(kHostFields[field.index], record, form);
    case FieldKind::Registered: {
        const RegisteredField &f = registry_.fields[field.index];
        const FieldPresentation *p = presentations_.field(f.name);
        if (form == ValueForm::People || (p != nullptr && p->people_for_programs))
            return present_registered(f, record, presentations_);
        return registered_text(f, record);
    }
    case FieldKind::Derived: return derived_[field.index].text(record);
    }
    return std::nullopt;
}

std::optional<uint64_t> FieldValues::number(const SelectedField &field, const void *record) const {
    if (field.kind != FieldKind::Host) return std::nullopt;
    return host_value(kHostFields[field.index], record);
}

ValueKind FieldValues::kind(const SelectedField &field) const {
    switch (field.kind) {
    case FieldKind::Host: return kHostFields[field.index].kind;
    case FieldKind::Registered: {
        const FieldPresentation *p = presentations_.field(registry_.fields[field.index].name);
        return p != nullptr ? p->kind : ValueKind::Text;
    }
    case FieldKind::Derived: return derived_[field.index].kind;
    }
    return ValueKind::Text;
}

ColumnShape FieldValues::column(const SelectedField &field) const {
    switch (field.kind) {
    case FieldKind::Host: {
        const HostField &f = kHostFields[field.index];
        if (f.people == PeopleForm::Timestamp) {
            // Epoch and relative times are numbers.
            const bool number = settings_.time == TimeFormat::Epoch || settings_.time == TimeFormat::Relative;
            return {time_text_width(settings_.time), number};
        }
        if (f.place == Place::IpAddress) return {f.width, f.right, kIpv6TextWidth};
        return {f.width, f.right};
    }
    case FieldKind::Registered: {
        const RegisteredField &r = registry_.fields[field.index];
        const FieldPresentation *p = presentations_.field(r.name);
        // A presentation with width 0 sets no width of its own, so the length decides, as it does
        // for a field without a presentation.
        if (p != nullptr && p->width != 0) return {p->width, false};
        // By the length: an IPv6 address, a byte (255), a 16-bit (65535) or
        // 32-bit number, or anything else.
        return {r.length == 16  ? kIpv6TextWidth
                : r.length == 1 ? 3
                : r.length == 2 ? 5
                : r.length == 4 ? 10
                                : 20,
                false};
    }
    case FieldKind::Derived: return {derived_[field.index].width, false};
    }
    return {0, false};
}

}  // namespace host
