// IPFIX messages (RFC 7011): header, template sets (id 2) and data sets
// (id >= 256) built from the host's flow records.
#include "host/output/ipfix_exporter.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <iomanip>
#include <string>

#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"

namespace host::ipfix {

namespace {

constexpr uint16_t kVersion = 10;
constexpr size_t kHeaderSize = 16;
constexpr size_t kSetHeaderSize = 4;
constexpr uint16_t kTemplateSetId = 2;
constexpr uint16_t kEnterpriseBit = 0x8000;
constexpr uint16_t kMaxTemplateId = 0xFFFF;

void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}
void put64(std::vector<uint8_t> &out, uint64_t v) {
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}
void set16(std::vector<uint8_t> &out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
void set32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    set16(out, at, uint16_t(v >> 16));
    set16(out, at + 2, uint16_t(v));
}

// The host fields' elements for records of IPv4 flows, IPv6 flows or both,
// in record order (by their positions; IPv4's come before IPv6's).
std::vector<HostElement> host_elements(bool ipv4, bool ipv6, bool with_macs, bool millisecond_times) {
    std::vector<HostElement> out;
    for (const HostField &f : kHostFields) {
        if (f.place == Place::MacArea && !with_macs) continue;
        for (const IpfixElementSpec &e : f.ipfix) {
            if (e.id == 0) continue;
            const bool wanted = e.when == IpfixWhen::Always || (e.when == IpfixWhen::OnlyIpv4 && ipv4) ||
                                (e.when == IpfixWhen::OnlyIpv6 && ipv6) ||
                                (e.when == IpfixWhen::WithMilliseconds && millisecond_times);
            if (wanted) out.push_back({&f, &e});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const HostElement &a, const HostElement &b) { return a.element->position < b.element->position; });
    return out;
}

std::vector<Element> elements_of(const std::vector<HostElement> &host) {
    std::vector<Element> e;
    for (const HostElement &h : host) e.push_back({h.element->id, h.element->length, 0, h.element->name});
    return e;
}

// One host field's element of record `r`.
void put_host_element(std::vector<uint8_t> &out, const HostElement &h, const void *r, uint64_t mac_offset) {
    const HostField &f = *h.field;
    const IpfixElementSpec &e = *h.element;
    switch (e.value) {
    case IpfixValue::BigEndian: {
        const uint64_t v = host_number(f, r);
        for (int i = e.length - 1; i >= 0; --i) out.push_back(uint8_t(i < 8 ? v >> (8 * i) : 0));
        return;
    }
    case IpfixValue::NtpTime: put64(out, ntp_from_unix_ns(host_number(f, r))); return;
    case IpfixValue::Milliseconds: put64(out, host_number(f, r) / 1000000); return;
    case IpfixValue::Ipv6Words: {
        uint8_t wire[16];
        ip6_from_record(r, f.offset6, wire);
        out.insert(out.end(), wire, wire + 16);
        return;
    }
    case IpfixValue::Bytes: {
        const auto *p = static_cast<const uint8_t *>(r) + (f.place == Place::MacArea ? mac_offset : 0) + f.offset;
        out.insert(out.end(), p, p + e.length);
        return;
    }
    }
}

}  // namespace

uint64_t ntp_from_unix_ns(uint64_t ns) {
    constexpr uint64_t kNtpToUnixSeconds = 2208988800ull;  // 1900-01-01 to 1970-01-01
    uint64_t seconds = ns / 1000000000ull + kNtpToUnixSeconds;
    // Rounded up, so that a decoder's floor(fraction * 10^9 / 2^32) gives the
    // nanoseconds back exactly (a step of 2^-32 s is shorter than 1 ns).
    uint64_t fraction = (((ns % 1000000000ull) << 32) + 999999999ull) / 1000000000ull;
    // The seconds word wraps in 2036 (NTP era 1), as RFC 7011 section 6.1.10 allows.
    return uint64_t(uint32_t(seconds)) << 32 | fraction;
}

std::vector<Element> standard_elements(int ip_version, bool with_macs, bool millisecond_times) {
    return elements_of(host_elements(ip_version == 4, ip_version == 6, with_macs, millisecond_times));
}

void print_element_table(std::ostream &out, const FieldRegistry *registry, bool with_macs,
                         const Options &options) {
    out << "enterprise  element  length  name\n";
    auto line = [&](uint32_t enterprise, uint16_t id, int32_t length, std::string_view name) {
        out << std::left << std::setw(12) << enterprise << std::setw(9) << id << std::setw(8)
            << length << name;
    };
    // Both address families' elements, each once, in record order.
    for (const Element &e : elements_of(host_elements(true, true, with_macs, options.millisecond_times))) {
        line(0, e.id, e.length, e.name);
        out << '\n';
    }
    for (const PluginElement &e : plugin_elements(registry, options.known_fields)) {
        if (e.number == 0) continue;
        line(options.enterprise_number, e.number, e.length, e.name);
        if (!e.known) out << "  (" << kUnknownElementNote << ")";
        out << '\n';
    }
}

void print_elements(std::ostream &out, ElementsFormat format, const FieldRegistry *registry, bool with_macs,
                    const Options &options) {
    switch (format) {
    case ElementsFormat::Table: print_element_table(out, registry, with_macs, options); return;
    case ElementsFormat::Pmacct:
        print_pmacct_primitives(out, plugin_elements(registry, options.known_fields), options.enterprise_number);
        return;
    case ElementsFormat::Xml:
        print_xml_elements(out, plugin_elements(registry, options.known_fields), options.enterprise_number);
        return;
    }
}

Exporter::Exporter(const FieldRegistry *registry, uint64_t mac_offset, Options options,
                   MessageSender send)
    : registry_(registry), mac_offset_(mac_offset), options_(std::move(options)),
      send_(std::move(send)) {}

Exporter::~Exporter() = default;

uint32_t Exporter::now() const {
    return options_.clock ? options_.clock() : uint32_t(std::time(nullptr));
}

const std::vector<PluginElement> &Exporter::elements() {
    if (!elements_made_) {
        elements_ = plugin_elements(registry_, options_.known_fields);
        elements_made_ = true;
    }
    return elements_;
}

Exporter::Template *Exporter::template_for(const void *record, int ip_version) {
    const std::vector<PluginElement> &plugin = elements();
    size_t n = plugin.size();
    // Key: address family, then one bit per registered field that is present.
    std::vector<uint8_t> key(1 + (n + 7) / 8, 0);
    key[0] = uint8_t(ip_version == 4 || ip_version == 6 ? ip_version : 0);
    for (size_t i = 0; i < n; ++i) {
        const RegisteredField &f = registry_->fields[i];
        if (plugin[i].number == 0) continue;
        if (f.validity == nullptr || f.validity(f.context, record) != 0)
            key[1 + i / 8] |= uint8_t(1u << (i % 8));
    }
    auto found = templates_.find(key);
    if (found != templates_.end()) return &found->second;
    if (next_template_id_ == 0) return nullptr;  // ids 256-65535 all taken

    Template t;
    t.id = next_template_id_;
    t.host = host_elements(key[0] == 4, key[0] == 6, mac_offset_ != 0, options_.millisecond_times);
    t.elements = elements_of(t.host);
    for (size_t i = 0; i < n; ++i) {
        if (!(key[1 + i / 8] & (1u << (i % 8)))) continue;
        t.elements.push_back({plugin[i].number, plugin[i].length, options_.enterprise_number,
                              registry_->fields[i].name});
        t.fields.push_back(int(i));
    }
    t.record_size = 0;
    t.set_size = kSetHeaderSize + 4;  // set header, template id + field count
    for (const Element &e : t.elements) {
        t.record_size += e.length;
        t.set_size += e.enterprise ? 8 : 4;
    }
    next_template_id_ = next_template_id_ == kMaxTemplateId ? 0 : next_template_id_ + 1;
    return &templates_.emplace(std::move(key), std::move(t)).first->second;
}

bool Exporter::refresh_due(uint32_t time) const {
    if (!refreshed_once_) return true;
    if (options_.template_refresh_messages != 0 &&
        messages_sent_ - messages_at_refresh_ >= options_.template_refresh_messages)
        return true;
    return options_.template_refresh_seconds != 0 && time >= time_at_refresh_ &&
           time - time_at_refresh_ >= options_.template_refresh_seconds;
}

void Exporter::begin_message(bool may_refresh) {
    uint32_t time = now();
    if (may_refresh && refresh_due(time)) {
        announce_templates_again();
        messages_at_refresh_ = messages_sent_;
        time_at_refresh_ = time;
        refreshed_once_ = true;
    }
    message_.assign(kHeaderSize, 0);
    open_set_ = 0;
    records_in_message_ = 0;
}

// Every plug-in element's type record, in as many messages as they need.
// False when a message could not be sent on the way; the records left
// still go out, and every record again with the next data record.
bool Exporter::announce_types() {
    if (types_template_id_ == 0) {
        if (next_template_id_ == 0) return true;  // no id left: the records are a courtesy
        types_template_id_ = next_template_id_;
        next_template_id_ = next_template_id_ == kMaxTemplateId ? 0 : next_template_id_ + 1;
    }
    bool sent = true;
    types_announced_ = true;
    for (const PluginElement &e : elements()) {
        if (e.number == 0) continue;
        auto needed = [&] {
            size_t n = type_record_size(e);
            if (!types_template_announced_) n += type_template_set_size();
            if (open_set_ == 0 || open_set_id_ != types_template_id_ || !types_template_announced_)
                n += kSetHeaderSize;
            return n;
        };
        if (message_.size() + needed() > options_.max_message_size) {
            if (message_.size() > kHeaderSize) sent = send_pending() && sent;
            begin_message(false);
            if (message_.size() + needed() > options_.max_message_size) continue;  // fits no message
        }
        if (!types_template_announced_) {
            close_set();
            append_type_template_set(message_, types_template_id_);
            types_template_announced_ = true;
        }
        if (open_set_ == 0 || open_set_id_ != types_template_id_) {
            close_set();
            open_set_ = message_.size();
            open_set_id_ = types_template_id_;
            put16(message_, types_template_id_);
            put16(message_, 0);
        }
        append_type_record(message_, e, options_.enterprise_number);
    }
    return sent;
}

void Exporter::close_set() {
    if (open_set_ == 0) return;
    set16(message_, open_set_ + 2, uint16_t(message_.size() - open_set_));
    open_set_ = 0;
}

void Exporter::append_template_set(Template &t) {
    close_set();
    size_t start = message_.size();
    put16(message_, kTemplateSetId);
    put16(message_, 0);
    put16(message_, t.id);
    put16(message_, uint16_t(t.elements.size()));
    for (const Element &e : t.elements) {
        if (e.enterprise) {
            put16(message_, uint16_t(e.id | kEnterpriseBit));
            put16(message_, e.length);
            put32(message_, e.enterprise);
        } else {
            put16(message_, e.id);
            put16(message_, e.length);
        }
    }
    set16(message_, start + 2, uint16_t(message_.size() - start));
    t.announced = true;
}

void Exporter::append_record(const Template &t, const void *r) {
    if (open_set_ == 0 || open_set_id_ != t.id) {
        close_set();
        open_set_ = message_.size();
        open_set_id_ = t.id;
        put16(message_, t.id);
        put16(message_, 0);
    }
    for (const HostElement &h : t.host) put_host_element(message_, h, r, mac_offset_);
    for (int i : t.fields) {
        const RegisteredField &f = registry_->fields[size_t(i)];
        // A fill that writes less than the registered length leaves zeros.
        value_.assign(size_t(f.length), 0);
        if (f.value_fill) f.value_fill(f.context, r, value_.data(), f.length);
        // IPFIX integers are big-endian (RFC 7011 section 6.1.1).
        if (std::endian::native == std::endian::little && elements_[size_t(i)].to_big_endian)
            std::reverse(value_.begin(), value_.end());
        message_.insert(message_.end(), value_.begin(), value_.end());
    }
    ++records_in_message_;
}

bool Exporter::add(const void *record, uint64_t) {
    int ip_version = record_field<uint8_t>(record, FR_IP_VERSION);
    if (ip_version != 4 && ip_version != 6) ip_version = 0;
    Template *found = template_for(record, ip_version);
    if (found == nullptr) {
        error_ = "ipfix: too many field presence combinations (template ids exhausted)";
        return false;
    }
    Template &t = *found;
    auto needed = [&] {
        size_t n = t.record_size;
        if (open_set_ == 0 || open_set_id_ != t.id || !t.announced) n += kSetHeaderSize;
        if (!t.announced) n += t.set_size;
        return n;
    };
    if (kHeaderSize + kSetHeaderSize + t.record_size + t.set_size > options_.max_message_size) {
        error_ = "ipfix: a record of " + std::to_string(t.record_size) +
                 " bytes does not fit in a message of at most " +
                 std::to_string(options_.max_message_size) + " bytes";
        return false;
    }
    bool sent = true, types_tried = false;
    for (;;) {
        if (message_.empty()) begin_message();
        // Once per record: a refresh or a failed send on the way announces
        // them again for the next one, and the loop ends (the record alone
        // fits a message).
        if (!t.fields.empty() && !types_announced_ && !types_tried) {
            sent = announce_types() && sent;
            types_tried = true;
        }
        if (message_.size() + needed() <= options_.max_message_size) break;
        sent = send_pending() && sent;
    }
    if (!t.announced) append_template_set(t);
    append_record(t, record);
    return sent;
}

void Exporter::announce_templates_again() {
    for (auto &entry : templates_) entry.second.announced = false;
    types_template_announced_ = false;
    types_announced_ = false;
}

bool Exporter::flush() { return send_pending(); }

// Not flush(), which a sink built on the exporter may wrap.
bool Exporter::send_pending() {
    if (message_.size() <= kHeaderSize) {
        message_.clear();
        return true;
    }
    close_set();
    set16(message_, 0, kVersion);
    set16(message_, 2, uint16_t(message_.size()));
    set32(message_, 4, now());
    // Flow records sent before this message, modulo 2^32 (RFC 7011 section
    // 3.1). Not the type records, though they are data records too: nfcapd
    // counts only the records it keeps and would see a gap after each
    // announcement (libfixbuf counts them, and warns once there instead).
    set32(message_, 8, uint32_t(records_sent_));
    set32(message_, 12, options_.observation_domain);
    std::string send_error;
    bool ok = send_(message_.data(), message_.size(), send_error);
    message_.clear();
    if (!ok) {
        error_ = "ipfix: sending a message failed: " + send_error;
        ++messages_failed_;
        // The collector may have missed the templates in it: announce them again.
        announce_templates_again();
        return false;
    }
    records_sent_ += records_in_message_;
    ++messages_sent_;
    return true;
}

}  // namespace host::ipfix
