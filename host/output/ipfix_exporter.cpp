// IPFIX messages (RFC 7011): header, template sets (id 2) and data sets
// (id >= 256) built from the host's flow records.
#include "host/output/ipfix_exporter.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <cstring>
#include <iomanip>
#include <string>

#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"

namespace host::ipfix {

namespace {

constexpr uint16_t kVersion = 10;
// Version and length take two bytes each, then export time, sequence number and observation domain
// four each; send_pending() fills them in at offsets 0, 2, 4, 8 and 12.
constexpr size_t kHeaderSize = 16;
// Set id and set length, two bytes each; the length counts this header too.
constexpr size_t kSetHeaderSize = 4;
constexpr uint16_t kTemplateSetId = 2;
// Set in a template's element id when a four-byte enterprise number follows the length: element 6
// goes out as 0x8006.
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
void set16(std::vector<uint8_t> &out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

// The host fields' elements for records of IPv4 flows, IPv6 flows or both,
// in record order (by their positions; IPv4's come before IPv6's).
std::vector<HostElement> host_elements(bool ipv4, bool ipv6, bool with_macs, bool millisecond_times) {
    std::vector<HostElement> out;
    for (const HostField &f : kHostFields) {
        if (f.place == Place::MacArea && !with_macs) continue;
        for (const HostIpfixElement &e : f.ipfix) {
            // Id 0 marks an unused place in the row's element array.
            if (e.id == 0) continue;
            const bool wanted = e.when == IpfixWhen::Always || (e.when == IpfixWhen::OnlyIpv4 && ipv4) ||
                                (e.when == IpfixWhen::OnlyIpv6 && ipv6) ||
                                (e.when == IpfixWhen::WithMilliseconds && millisecond_times);
            if (wanted) out.push_back({&f, &e});
        }
    }
    // std::sort does not keep equal positions in order, so elements wanted together need distinct
    // positions for the record layout to be fixed.
    std::sort(out.begin(), out.end(),
              [](const HostElement &a, const HostElement &b) { return a.element->position < b.element->position; });
    return out;
}

// Enterprise 0 makes make_template() write these without the enterprise bit and number.
std::vector<Element> elements_of(const std::vector<HostElement> &host) {
    std::vector<Element> e;
    for (const HostElement &h : host) e.push_back({h.element->id, h.element->length, 0, h.element->name});
    return e;
}

// Big-endian stores at a place in the message, each one store.
template <typename T>
void store_be(uint8_t *at, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof(T) == 2) v = T(__builtin_bswap16(v));
        else if constexpr (sizeof(T) == 4) v = T(__builtin_bswap32(v));
        else if constexpr (sizeof(T) == 8) v = T(__builtin_bswap64(v));
    }
    // memcpy, because an element can start at any offset and `at` need not be aligned for T.
    std::memcpy(at, &v, sizeof v);
}

// A host-order number in the message turned to big-endian where it is.
template <typename T>
void turn(uint8_t *at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    store_be(at, v);
}

// Reads a host-order number of `size` bytes, widened without sign; any size other than 1, 2 or 4
// is read as eight bytes.
inline uint64_t number_at(const uint8_t *r, uint32_t from, uint8_t size) {
    switch (size) {
    case 1: return r[from];
    case 2: return zembrat::record_field<uint16_t>(r, from);
    case 4: return zembrat::record_field<uint32_t>(r, from);
    default: return zembrat::record_field<uint64_t>(r, from);
    }
}

}  // namespace

// For ns = 1 the fraction is (2^32 + 999999999) / 10^9 = 5, and a decoder's floor(5 * 10^9 / 2^32)
// gives 1 again; rounded down it would be 4 and decode to 0. The shifted remainder stays below
// 2^62, so it cannot overflow, and the largest fraction, 4294967292, still fits the low word
// without carrying into the seconds.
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
    // setw holds for one insertion only, so each column sets its own; std::left stays in force on
    // the caller's stream.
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

// Only the table lists the host's standard elements, so `with_macs` has no effect on the other two
// formats.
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

// Only stores its arguments: the first elements() call numbers the plug-in fields and the first
// begin_message() sizes the buffer.
Exporter::Exporter(const FieldRegistry *registry, uint64_t mac_offset, Options options,
                   MessageSender send)
    : registry_(registry), mac_offset_(mac_offset), options_(std::move(options)),
      send_(std::move(send)) {}

Exporter::~Exporter() = default;

uint32_t Exporter::now() const {
    return options_.clock ? options_.clock() : uint32_t(std::time(nullptr));
}

// Runs plugin_elements() once and keeps the result, whose indices match registry_->fields; a field
// registered later would get no element. Fields numbered 0 stay out of presence_fields_, so their
// bit is never set and they neither split templates nor reach a record. presence_ gets one word
// per 64 fields, rounded up: 65 fields need two.
const std::vector<PluginElement> &Exporter::elements() {
    if (!elements_made_) {
        elements_ = plugin_elements(registry_, options_.known_fields);
        elements_made_ = true;
        for (size_t i = 0; i < elements_.size(); ++i)
            if (elements_[i].number != 0)
                presence_fields_.push_back({i, registry_->fields[i].validity, registry_->fields[i].context});
        presence_.assign((elements_.size() + 63) / 64, 0);
    }
    return elements_;
}

// Looks for the record's template in three steps: the `recent_` slot of its key's hash, a binary
// search of `by_key_`, then make_template(). The pointer stays good for the exporter's life, since
// templates are held by unique_ptr and not removed. presence_ is left holding this record's bits,
// which make_template() reads.
Exporter::Template *Exporter::template_for(const void *record, int ip_version) {
    elements();
    // Key: address family, then one bit per registered field that is present.
    const uint8_t family = uint8_t(ip_version == 4 || ip_version == 6 ? ip_version : 0);
    std::fill(presence_.begin(), presence_.end(), 0);
    // A field without a validity callback counts as present in every record. Index 70 sets bit 6
    // of word 1.
    for (const Presence &p : presence_fields_)
        if (p.validity == nullptr || p.validity(p.context, record) != 0)
            presence_[p.index / 64] |= uint64_t(1) << (p.index % 64);
    // The whole key is compared, because different keys can share a hash slot.
    const auto same = [&](const Template *t) { return t->family == family && t->present == presence_; };
    uint64_t hash = family;
    for (uint64_t w : presence_) hash = (hash ^ w) * 0x9E3779B97F4A7C15ull;
    // The top six bits of the hash give a slot from 0 to 63. `cached` is a reference, so the
    // assignments below replace the slot's content; the template pushed out is still found through
    // by_key_.
    Template *&cached = recent_[hash >> 58 & (kRecent - 1)];
    if (cached != nullptr && same(cached)) return cached;
    // Family first, then the presence words in order. The insertion below uses the same order,
    // which keeps by_key_ sorted for the next search.
    const auto less = [&](const Template *t) {  // t's key before this record's
        if (t->family != family) return t->family < family;
        return t->present < presence_;
    };
    auto at = std::partition_point(by_key_.begin(), by_key_.end(), less);
    if (at != by_key_.end() && same(*at)) return cached = *at;
    // Only a new combination of fields fails here; records of known templates have already
    // returned above.
    if (next_template_id_ == 0) return nullptr;  // ids 256-65535 all taken
    Template *t = make_template(family);
    // `at` is still valid, as make_template() adds to templates_ and leaves by_key_ alone.
    by_key_.insert(at, t);
    return cached = t;
}

// Works out once what each record of this key needs: the template set's bytes, the sizes and the
// list of writes. Elements and writes are added in the same order, host fields first and then
// plug-in fields by registry index; a collector decodes by the template's order, so the two must
// not diverge. Call it only with presence_ filled for the record and an id left.
Exporter::Template *Exporter::make_template(int family) {
    const std::vector<PluginElement> &plugin = elements();
    auto owned = std::make_unique<Template>();
    Template &t = *owned;
    t.id = next_template_id_;
    t.family = uint8_t(family);
    t.present = presence_;
    const std::vector<HostElement> host =
        host_elements(family == 4, family == 6, mac_offset_ != 0, options_.millisecond_times);
    t.elements = elements_of(host);
    for (const HostElement &h : host) {
        const HostField &f = *h.field;
        const HostIpfixElement &e = *h.element;
        // The start values copy raw bytes from the field's own offset; the cases below change what
        // differs.
        HostWrite w{Write::Bytes, f.size, e.length, f.offset};
        switch (e.value) {
        case IpfixValue::BigEndian:
            // The store is chosen by the length on the wire, not the size in the record: a
            // two-byte number in a four-byte element is widened with zeros, an eight-byte one is
            // cut to its low four bytes. Lengths without a store of their own go byte by byte.
            w.write = e.length == 1 ? Write::Be1 : e.length == 2 ? Write::Be2 : e.length == 4 ? Write::Be4
                    : e.length == 8 ? Write::Be8 : Write::BeWide;
            break;
        case IpfixValue::NtpTime: w.write = Write::Ntp; break;
        case IpfixValue::Milliseconds: w.write = Write::Millis; break;
        case IpfixValue::Ipv6Words: w.write = Write::Ip6, w.from = f.offset6; break;
        case IpfixValue::Bytes:
            // Offsets of MAC fields count from the start of the MAC area, so its place in the
            // record is added.
            w.from = uint32_t((f.place == Place::MacArea ? mac_offset_ : 0) + f.offset);
            break;
        }
        t.host_writes.push_back(w);
    }
    for (size_t i = 0; i < plugin.size(); ++i) {
        if (!(presence_[i / 64] >> (i % 64) & 1)) continue;
        const RegisteredField &f = registry_->fields[i];
        t.elements.push_back({plugin[i].number, plugin[i].length, options_.enterprise_number, f.name});
        t.fields.push_back(int(i));
        // IPFIX integers are big-endian (RFC 7011 section 6.1.1).
        t.plugin_writes.push_back({f.value_fill, f.context, f.length,
                                   std::endian::native == std::endian::little && plugin[i].to_big_endian});
        t.plugin_bytes += size_t(f.length);
    }
    t.record_size = 0;
    // Sums the lengths on the wire, without the data set's header, which add() counts separately.
    for (const Element &e : t.elements) t.record_size += e.length;
    // Set id, a length filled in below, template id and element count come to eight bytes; each
    // standard element adds four and each enterprise one eight. Two standard and one enterprise
    // element make 8 + 8 + 8 = 24.
    put16(t.set, kTemplateSetId);
    put16(t.set, 0);
    put16(t.set, t.id);
    put16(t.set, uint16_t(t.elements.size()));
    for (const Element &e : t.elements) {
        if (e.enterprise) {
            put16(t.set, uint16_t(e.id | kEnterpriseBit));
            put16(t.set, e.length);
            put32(t.set, e.enterprise);
        } else {
            put16(t.set, e.id);
            put16(t.set, e.length);
        }
    }
    set16(t.set, 2, uint16_t(t.set.size()));
    t.set_size = t.set.size();
    // After 65535 comes 0, which means no id is left. announce_types() takes its id from the same
    // counter.
    next_template_id_ = next_template_id_ == kMaxTemplateId ? 0 : next_template_id_ + 1;
    // Moving the unique_ptr does not move the Template, so `t` can still be returned.
    templates_.push_back(std::move(owned));
    return &t;
}

// The first call is always due, which gives both triggers their starting point. The `time >=` test
// keeps a clock set back from wrapping the unsigned difference into a huge one; the seconds
// trigger then waits until the clock has caught up.
bool Exporter::refresh_due(uint32_t time) const {
    if (!refreshed_once_) return true;
    if (options_.template_refresh_messages != 0 &&
        messages_sent_ - messages_at_refresh_ >= options_.template_refresh_messages)
        return true;
    return options_.template_refresh_seconds != 0 && time >= time_at_refresh_ &&
           time - time_at_refresh_ >= options_.template_refresh_seconds;
}

// Starts over in the same buffer, so a pending message must have been sent before.
// announce_types() passes false: a refresh in the middle of its loop would clear the flags it is
// working with.
void Exporter::begin_message(bool may_refresh) {
    uint32_t time = now();
    if (may_refresh && refresh_due(time)) {
        announce_templates_again();
        messages_at_refresh_ = messages_sent_;
        time_at_refresh_ = time;
        refreshed_once_ = true;
    }
    // Nothing is written past the largest message (every write is checked
    // against it first), nor past the header, whatever the largest is.
    if (message_.size() < std::max(options_.max_message_size, kHeaderSize))
        message_.resize(std::max(options_.max_message_size, kHeaderSize));
    std::memset(message_.data(), 0, kHeaderSize);
    size_ = kHeaderSize;
    // 0 can stand for no open set, because the message header occupies that offset.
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
    // Set before the loop, so that a failed send on the way, which clears it through
    // announce_templates_again(), has the last word and the next data record repeats the
    // announcement.
    types_announced_ = true;
    for (const PluginElement &e : elements()) {
        if (e.number == 0) continue;
        // A lambda, since the answer changes after begin_message() or a failed send. The options
        // template closes any open set, so a data set header is needed whenever the template goes
        // first.
        auto needed = [&] {
            size_t n = type_record_size(e);
            if (!types_template_announced_) n += type_template_set_size();
            if (open_set_ == 0 || open_set_id_ != types_template_id_ || !types_template_announced_)
                n += kSetHeaderSize;
            return n;
        };
        if (size_ + needed() > options_.max_message_size) {
            // send_pending() stands on the left so that an earlier failure does not short-circuit
            // the call.
            if (size_ > kHeaderSize) sent = send_pending() && sent;
            begin_message(false);
            if (size_ + needed() > options_.max_message_size) continue;  // fits no message
        }
        // The options template must come before the records it describes. After a failed send this
        // flag is false again, and the template is repeated in the new message.
        if (!types_template_announced_) {
            close_set();
            scratch_.clear();
            append_type_template_set(scratch_, types_template_id_);
            append_scratch();
            types_template_announced_ = true;
        }
        if (open_set_ == 0 || open_set_id_ != types_template_id_) {
            close_set();
            open_set_ = size_;
            open_set_id_ = types_template_id_;
            put16_at(size_, types_template_id_);
            put16_at(size_ + 2, 0);
            size_ += kSetHeaderSize;
        }
        scratch_.clear();
        append_type_record(scratch_, e, options_.enterprise_number);
        append_scratch();
    }
    return sent;
}

// Writes the length, header included, into the set header that was begun with 0. Does nothing when
// no set is open, so every step that starts a set can call it first.
void Exporter::close_set() {
    if (open_set_ == 0) return;
    put16_at(open_set_ + 2, uint16_t(size_ - open_set_));
    open_set_ = 0;
}

void Exporter::put16_at(size_t at, uint16_t v) { store_be(message_.data() + at, v); }

// The caller has checked with needed() that the bytes fit.
void Exporter::append_scratch() {
    std::memcpy(message_.data() + size_, scratch_.data(), scratch_.size());
    size_ += scratch_.size();
}

// The set carries its own header and final length, so it is copied whole and leaves no set open.
void Exporter::append_template_set(Template &t) {
    close_set();
    std::memcpy(message_.data() + size_, t.set.data(), t.set.size());
    size_ += t.set.size();
    t.announced = true;
}

// The caller made room for the record (and a set header).
void Exporter::append_record(const Template &t, const void *record) {
    // Consecutive records of one template share a data set, which saves four bytes for each record
    // after the first.
    if (open_set_ == 0 || open_set_id_ != t.id) {
        close_set();
        open_set_ = size_;
        open_set_id_ = t.id;
        put16_at(size_, t.id);
        put16_at(size_ + 2, 0);
        size_ += kSetHeaderSize;
    }
    const auto *r = static_cast<const uint8_t *>(record);
    uint8_t *out = message_.data() + size_;
    for (const HostWrite &w : t.host_writes) {
        switch (w.write) {
        case Write::Be1: *out = uint8_t(number_at(r, w.from, w.size)); break;
        case Write::Be2: store_be(out, uint16_t(number_at(r, w.from, w.size))); break;
        case Write::Be4: store_be(out, uint32_t(number_at(r, w.from, w.size))); break;
        case Write::Be8: store_be(out, number_at(r, w.from, w.size)); break;
        case Write::BeWide: {
            const uint64_t v = number_at(r, w.from, w.size);
            // The lowest byte goes last: with length 3, out[0] gets v >> 16, out[1] v >> 8 and
            // out[2] v. Places beyond eight bytes get leading zeros.
            for (int i = w.length - 1; i >= 0; --i) out[w.length - 1 - i] = uint8_t(i < 8 ? v >> (8 * i) : 0);
            break;
        }
        // This and the milliseconds below store eight bytes whatever w.length says, so their
        // elements must be eight bytes long.
        case Write::Ntp: store_be(out, ntp_from_unix_ns(number_at(r, w.from, w.size))); break;
        // Rounds down: 1999999 ns becomes 1 ms.
        case Write::Millis: store_be(out, number_at(r, w.from, w.size) / 1000000); break;
        case Write::Ip6: ip6_from_record(r, w.from, out); break;
        case Write::Bytes: std::memcpy(out, r + w.from, w.length); break;
        }
        out += w.length;
    }
    // A fill that writes less than the registered length leaves zeros.
    std::memset(out, 0, t.plugin_bytes);
    for (const PluginWrite &w : t.plugin_writes) {
        // A field without a fill callback stays zero. The callback writes straight into the
        // message and must keep within w.length, or it runs into what follows.
        if (w.fill) w.fill(w.context, record, out, w.length);
        if (w.to_big_endian) {
            switch (w.length) {
            case 1: break;
            case 2: turn<uint16_t>(out); break;
            case 4: turn<uint32_t>(out); break;
            case 8: turn<uint64_t>(out); break;
            // Other lengths are reversed byte by byte: 01 02 03 becomes 03 02 01.
            default: std::reverse(out, out + w.length);
            }
        }
        // Advances by the registered length, however much the callback wrote, so that the next
        // field starts where the template puts it.
        out += w.length;
    }
    size_ += t.record_size;
    ++records_in_message_;
}

// Finds the template, makes room, then writes the template set if it is due and the record after
// it. A record refused by the two early returns is dropped; after a failed send in the loop it is
// still written, and false tells of the earlier message.
bool Exporter::add(const void *record, uint64_t) {
    int ip_version = record_field<uint8_t>(record, FR_IP_VERSION);
    if (ip_version != 4 && ip_version != 6) ip_version = 0;
    Template *found = template_for(record, ip_version);
    if (found == nullptr) {
        error_ = "ipfix: too many field presence combinations (template ids exhausted)";
        return false;
    }
    Template &t = *found;
    // Asked again on every pass, because a refresh or a failed send clears t.announced. A template
    // set closes the open data set, so the record then needs a new set header.
    auto needed = [&] {
        size_t n = t.record_size;
        if (open_set_ == 0 || open_set_id_ != t.id || !t.announced) n += kSetHeaderSize;
        if (!t.announced) n += t.set_size;
        return n;
    };
    // Counts the template set even when it is already announced, so a fresh message holds both and
    // the loop below can end. With the default 1400 bytes, record and template set together may
    // take 1380.
    if (kHeaderSize + kSetHeaderSize + t.record_size + t.set_size > options_.max_message_size) {
        error_ = "ipfix: a record of " + std::to_string(t.record_size) +
                 " bytes does not fit in a message of at most " +
                 std::to_string(options_.max_message_size) + " bytes";
        return false;
    }
    bool sent = true, types_tried = false;
    for (;;) {
        // size_ is 0 at the start and after each send_pending().
        if (size_ == 0) begin_message();
        // Once per record: a refresh or a failed send on the way announces
        // them again for the next one, and the loop ends (the record alone
        // fits a message).
        if (!t.fields.empty() && !types_announced_ && !types_tried) {
            sent = announce_types() && sent;
            types_tried = true;
        }
        if (size_ + needed() <= options_.max_message_size) break;
        sent = send_pending() && sent;
    }
    if (!t.announced) append_template_set(t);
    append_record(t, record);
    return sent;
}

// Sends nothing itself: it clears the flags, and each template goes out again, under its old id,
// just before its next record.
void Exporter::announce_templates_again() {
    for (auto &t : templates_) t->announced = false;
    types_template_announced_ = false;
    types_announced_ = false;
}

bool Exporter::flush() { return send_pending(); }

// Not flush(), which a sink built on the exporter may wrap.
bool Exporter::send_pending() {
    // A message with nothing after its header is dropped and counts as success.
    if (size_ <= kHeaderSize) {
        size_ = 0;
        return true;
    }
    // The last set's length has to be in place before the message leaves.
    close_set();
    put16_at(0, kVersion);
    put16_at(2, uint16_t(size_));
    store_be(message_.data() + 4, now());
    // Flow records sent before this message, modulo 2^32 (RFC 7011 section
    // 3.1). Not the type records, though they are data records too: nfcapd
    // counts only the records it keeps and would see a gap after each
    // announcement (libfixbuf counts them, and warns once there instead).
    store_be(message_.data() + 8, uint32_t(records_sent_));
    store_be(message_.data() + 12, options_.observation_domain);
    std::string send_error;
    const size_t size = size_;
    // Cleared before the result is known: the buffer is reused either way, so the flows of a
    // failed message are not sent again, nor counted in records_sent_.
    size_ = 0;
    bool ok = send_(message_.data(), size, send_error);
    if (!ok) {
        error_ = "ipfix: sending a message failed: " + send_error;
        ++messages_failed_;
        // The collector may have missed the templates in it: announce them again.
        announce_templates_again();
        return false;
    }
    // Added after the send, because the header counts earlier flows only: messages of 10, 7 and 5
    // flows carry 0, 10 and 17.
    records_sent_ += records_in_message_;
    ++messages_sent_;
    return true;
}

}  // namespace host::ipfix
