/*
 * Turns raw field values into text and keeps the registry of what host modules know about plug-in
 * fields. present_value() looks a name up among the host's fields first, then in the modules, and
 * falls back to the decimal number; present_registered() reads the value from a record through the
 * field's callbacks before giving it the module's text. Modules stay in the order they were added,
 * which decides lookups and the order of derived fields and columns. The remaining functions are
 * pure formatters, apart from local time, which depends on the process's time zone.
 */
#include "host/output/presentation.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace host {

namespace {

const HostField *host_field_named(std::string_view name) {
    for (const HostField &f : kHostFields)
        if (name == f.name) return &f;
    return nullptr;
}

}  // namespace

std::string people_text(PeopleForm form, uint64_t value) {
    switch (form) {
    case PeopleForm::Protocol: return protocol_text(value);
    case PeopleForm::TcpFlags: return tcp_flags_text(uint8_t(value));
    case PeopleForm::Timestamp: return time_text(value);
    // The value is already a length, so it is passed as the end of a span starting at 0:
    // 1500000000 gives "0:00:01.500".
    case PeopleForm::Duration: return duration_text(0, value);
    case PeopleForm::Plain: break;
    }
    return std::to_string(value);
}

// `rest` starts as the whole value and loses each named bit, so what remains has no name. With
// names 1 "a" and 4 "b", 0x0d gives "a+b+0x8". An entry with several bits matches when any of them
// is set and clears them all.
std::string bits_text(std::span<const BitName> names, uint64_t value) {
    if (value == 0) return "none";
    std::string text;
    uint64_t rest = value;
    for (const auto &b : names) {
        if ((value & b.bit) == 0) continue;
        if (!text.empty()) text += '+';
        text += b.name;
        rest &= ~b.bit;
    }
    if (rest != 0) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(rest));
        if (!text.empty()) text += '+';
        text += hex;
    }
    return text;
}

// A name added here must stay within six characters, the limit the header states; HOPOPT already
// fills it.
std::string protocol_text(uint64_t p) {
    switch (p) {
    case 0: return "HOPOPT";
    case 1: return "ICMP";
    case 2: return "IGMP";
    case 4: return "IPIP";
    case 6: return "TCP";
    case 17: return "UDP";
    case 41: return "IPv6";
    case 47: return "GRE";
    case 50: return "ESP";
    case 51: return "AH";
    case 58: return "ICMP6";
    case 59: return "NoNxt";
    case 89: return "OSPF";
    case 103: return "PIM";
    case 132: return "SCTP";
    default: return std::to_string(p);
    }
}

// Only the module's name is compared: a second module of that name is dropped whole, even if its
// fields differ.
void Presentations::add(PresentationModule module) {
    if (std::any_of(modules_.begin(), modules_.end(), [&](const auto &m) { return m.name == module.name; })) return;
    modules_.push_back(std::move(module));
}

// If two modules describe the same field, the one added first wins. The pointer leads into the
// registry's own storage; the caller does not own it.
const FieldPresentation *Presentations::field(std::string_view name) const {
    for (const auto &m : modules_)
        for (const auto &f : m.fields)
            if (f.name == name) return &f;
    return nullptr;
}

std::vector<DerivedField> Presentations::derived_fields(const FieldRegistry &registry) const {
    std::vector<DerivedField> all;
    for (const auto &m : modules_) {
        // Calling an empty std::function would throw, so a module without this callback is
        // skipped.
        if (!m.derived) continue;
        for (auto &f : m.derived(registry)) all.push_back(std::move(f));
    }
    return all;
}

void Presentations::add_default_columns(const FieldValues &values, std::vector<TableColumn> &columns) const {
    for (const auto &m : modules_)
        if (m.default_columns) m.default_columns(values, columns);
}

const IpfixElementRow *Presentations::ipfix_element(std::string_view name) const {
    for (const auto &m : modules_)
        for (const auto &e : m.ipfix_elements)
            if (e.name == name) return &e;
    return nullptr;
}

// Zero can stand for "none" because element numbers start at 1. Modules reaching 12 and 40 give
// 40.
uint16_t Presentations::last_ipfix_element() const {
    uint16_t last = 0;
    for (const auto &m : modules_)
        for (const auto &e : m.ipfix_elements) last = std::max(last, e.number);
    return last;
}

// A function-local static is built on the first call, so code running during static initialization
// can use it too. Only its construction is synchronized by the language, not later add() calls.
Presentations &presentations() {
    static Presentations registry;
    return registry;
}

// A host field hides a plug-in field of the same name, since the modules are not asked once the
// host's table matches.
std::string present_value(std::string_view field, uint64_t value, const Presentations &by) {
    if (const HostField *f = host_field_named(field)) return people_text(f->people, value);
    if (const FieldPresentation *p = by.field(field); p && p->people) return p->people(value);
    return std::to_string(value);
}

// Must follow the same lookup order as present_value(), or it would promise a text the other does
// not give.
bool presents(std::string_view field, const Presentations &by) {
    if (const HostField *f = host_field_named(field)) return f->people != PeopleForm::Plain;
    const FieldPresentation *p = by.field(field);
    return p != nullptr && p->people != nullptr;
}

std::optional<std::string> registered_text(const RegisteredField &f, const void *record) {
    // Absence is tested before any fill, so a missing value gives nullopt and never the failure
    // mark.
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return std::nullopt;
    if (f.value_fill_txt == nullptr) return std::string(kFillFailed);
    constexpr int32_t kCapacity = 256;
    char buffer[kCapacity] = {};
    // The returned count is capped at the buffer's size below, so a callback reporting more than
    // 256 cannot cause a read past the end.
    int n = f.value_fill_txt(f.context, record, buffer, kCapacity);
    if (n < 0) return std::string(kFillFailed);
    // A raw fill used as text (countries) brings its own terminating zero.
    return std::string(buffer, strnlen(buffer, size_t(n < kCapacity ? n : kCapacity)));
}

std::optional<std::string> present_registered(const RegisteredField &f, const void *record, const Presentations &by) {
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return std::nullopt;
    const FieldPresentation *p = by.field(f.name);
    // Without a people's form the field's own text fill decides, and the raw fill is not called.
    if (p == nullptr || p->people == nullptr) return registered_text(f, record);
    constexpr int32_t kCapacity = 256;
    uint8_t buffer[kCapacity] = {};
    if (f.value_fill == nullptr) return std::string(kFillFailed);
    int n = f.value_fill(f.context, record, buffer, kCapacity);
    // Fields with a people's form are single bytes or host-order numbers
    // (a type and a code in one): read in the machine's order.
    uint64_t value = 0;
    // The returned length selects the integer type; memcpy avoids alignment and aliasing trouble.
    // On a little-endian machine the bytes 01 03 give 0x0301, or 769. Zero, negative and other
    // lengths count as failures.
    if (n == 1) value = buffer[0];
    else if (n == 2) { uint16_t v; std::memcpy(&v, buffer, 2); value = v; }
    else if (n == 4) { uint32_t v; std::memcpy(&v, buffer, 4); value = v; }
    else if (n == 8) std::memcpy(&value, buffer, 8);
    else return std::string(kFillFailed);
    return p->people(value);
}

bool registered_raw(const RegisteredField &f, const void *record, void *out, int width) {
    if (f.value_fill == nullptr) return false;
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return false;
    // Comparing with `width` rejects negative results as well as wrong lengths. By then the
    // callback has already been given `out`, so its content counts only when this returns true.
    return f.value_fill(f.context, record, out, width) == width;
}

// Starts with every letter and replaces those of unset bits with dots, bit 0x80 first. 0x12 has
// 0x10 (i = 3) and 0x02 (i = 6), which leaves A and S.
std::string tcp_flags_text(uint8_t flags) {
    std::string text = "CEUAPRSF";
    for (int i = 0; i < 8; ++i)
        if ((flags & (0x80 >> i)) == 0) text[size_t(i)] = '.';
    return text;
}

std::string ipv4_text(uint32_t address) {
    uint32_t net = htonl(address);
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &net, text, sizeof text) ? text : "?";
}

// Matching is exact and case-sensitive; an unknown name leaves `out` as it was.
bool parse_time_format(std::string_view name, TimeFormat &out) {
    if (name == "utc") out = TimeFormat::Utc;
    else if (name == "local") out = TimeFormat::Local;
    else if (name == "epoch") out = TimeFormat::Epoch;
    else if (name == "relative") out = TimeFormat::Relative;
    else return false;
    return true;
}

namespace {

// Seconds with milliseconds, truncated toward zero.
std::string seconds_ms_text(bool negative, uint64_t ns) {
    const uint64_t ms = ns / 1000000;
    char text[32];
    // The sign is dropped when the value truncates to zero milliseconds, so 400000 ns before the
    // origin prints "0.000", not "-0.000".
    std::snprintf(text, sizeof text, "%s%llu.%03llu", negative && ms != 0 ? "-" : "",
                  static_cast<unsigned long long>(ms / 1000), static_cast<unsigned long long>(ms % 1000));
    return text;
}

}  // namespace

std::string seconds_text(uint64_t ns) {
    char text[32];
    // Integer division and remainder keep every nanosecond; a double could not hold today's epoch
    // times that finely.
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000));
    return text;
}

std::string json_string(std::string_view text, bool inside_html) {
    std::string q = "\"";
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
    // pass the c < 0x20 test and be escaped. As it is, they are copied unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || (inside_html && c == '/')) {
            q += '\\';
            q += char(c);
        } else if (c < 0x20 || (inside_html && (c == '<' || c == '>' || c == '&'))) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

std::string csv_cell(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string q = "\"";
    // Quotes inside a quoted cell are doubled: a"b becomes "a""b".
    for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string time_text(uint64_t ns, TimeFormat format, uint64_t origin_ns, bool with_date) {
    if (format == TimeFormat::Epoch) return seconds_ms_text(false, ns);
    // The smaller time is taken from the larger because unsigned subtraction would wrap. A packet
    // at 1.0 s with the origin at 1.25 s gives "-0.250".
    if (format == TimeFormat::Relative)
        return ns >= origin_ns ? seconds_ms_text(false, ns - origin_ns) : seconds_ms_text(true, origin_ns - ns);
    const time_t seconds = time_t(ns / 1000000000);
    const bool utc = format == TimeFormat::Utc;
    std::tm tm{};
    // A time the calendar functions cannot convert is shown as its raw nanosecond count. The _r
    // variants fill the local tm instead of a shared static one.
    if ((utc ? gmtime_r(&seconds, &tm) : localtime_r(&seconds, &tm)) == nullptr) return std::to_string(ns);
    char date[48] = "", text[96];
    if (with_date)
        std::snprintf(date, sizeof date, "%04d-%02d-%02d%c", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      utc ? 'T' : ' ');
    std::snprintf(text, sizeof text, "%s%02d:%02d:%02d.%03u%s", date, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  unsigned(ns / 1000000 % 1000), utc ? "Z" : "");
    return text;
}

// These numbers must follow time_text()'s formats. UTC is 10 for the date, 1 for the T, 12 for the
// time and 1 for the Z; relative times have seven places before the point, and a minus sign uses
// one of them.
size_t time_text_width(TimeFormat format, bool with_date) {
    switch (format) {
    case TimeFormat::Utc: return with_date ? 24 : 13;
    case TimeFormat::Local: return with_date ? 23 : 12;
    case TimeFormat::Epoch: return 14;
    case TimeFormat::Relative: return 11;
    }
    return 24;
}

std::string duration_text(uint64_t first_ns, uint64_t last_ns) {
    // The test keeps a reversed span at zero instead of letting the subtraction wrap. Hours are
    // not wrapped into days: 119992 s prints as 33:19:52.
    const uint64_t ms = last_ns > first_ns ? (last_ns - first_ns) / 1000000 : 0;
    const uint64_t s = ms / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string scaled_count(uint64_t value, size_t width) {
    std::string exact = std::to_string(value);
    if (exact.size() <= width) return exact;
    static const char kUnits[] = "kMGTPE";
    double scaled = double(value);
    for (const char *unit = kUnits; *unit != 0; ++unit) {
        scaled /= 1000.0;
        // From 999.5 up, rounding to no decimals would give four digits, so the next unit is used:
        // 999999 at width 5 becomes "1.0M". The last unit has no successor and is used whatever
        // the size.
        if (scaled >= 999.5 && unit[1] != 0) continue;  // "1.0M", not "1000k"
        char text[32];
        // One decimal first, then none; the rounding may carry into a digit more.
        for (int decimals : {1, 0}) {
            std::snprintf(text, sizeof text, "%.*f%c", decimals, scaled, *unit);
            if (std::strlen(text) <= width) return text;
        }
    }
    // Not reached for widths of 4 or more: a number below 999.5 rounds to at most three digits,
    // which fit with their unit.
    return exact;
}

std::string shorten_middle(std::string_view text, size_t width) {
    if (text.size() <= width) return std::string(text);
    // Below 4 there is no room for a character on each side of the dots; at width 0 the
    // subtraction that follows would also wrap.
    if (width < 4) return std::string(text.substr(0, width));
    // The two dots take 2 places and the rest is split, the start getting the extra one when it is
    // odd: width 16 gives 7 and 7, width 15 gives 7 and 6.
    size_t head = (width - 1) / 2, tail = width - 2 - head;
    return std::string(text.substr(0, head)) + ".." + std::string(text.substr(text.size() - tail));
}

}  // namespace host
