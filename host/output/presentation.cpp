#include "host/output/presentation.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/output/tunnel_fields.h"

namespace host {

namespace {

namespace tf = tunnel_fields;

struct BitName {
    uint64_t bit;
    const char *name;
};

// Display order, not bit order: 6to4 before ISATAP, as a 6to4 host talking
// to an ISATAP one is said.
constexpr BitName kTunnelTypes[] = {{tf::kTeredo, "teredo"}, {tf::k6to4, "6to4"},  {tf::kIsatap, "isatap"},
                                    {tf::kAyiya, "ayiya"},   {tf::k6in4, "6in4"},  {tf::k6over4, "6over4"}};
constexpr BitName kTeredoHeaders[] = {{1, "origin"}, {2, "auth"}};
constexpr BitName kTeredoTrailers[] = {{1, "nonce"}, {2, "alt-addr"}, {4, "nd-option"}, {8, "random-port"}};

template <size_t N>
std::string bits_text(const BitName (&names)[N], uint64_t value) {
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

// The names nfdump and tshark users see for the common protocols.
std::string protocol_text(uint64_t p) {
    switch (p) {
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
    case 89: return "OSPF";
    case 103: return "PIM";
    case 132: return "SCTP";
    default: return std::to_string(p);
    }
}

enum class Form { Number, TunnelType, TcpFlags, TeredoHeaders, TeredoTrailers, Protocol, IcmpTypeCode, Time };

struct Entry {
    std::string_view field;
    Form form;
};

// The table. Fields of the host and of the tunnel plug-in alike; a field that
// is not here is shown as its number.
constexpr Entry kTable[] = {
    {"time_first", Form::Time},
    {"time_last", Form::Time},
    {"protocol", Form::Protocol},
    {"tcp_flags", Form::TcpFlags},
    {tf::kType, Form::TunnelType},
    {tf::kProtocol, Form::Protocol},
    {tf::kTcpFlags, Form::TcpFlags},
    {tf::kIcmpTypeCode, Form::IcmpTypeCode},
    {tf::kTeredoHeaders, Form::TeredoHeaders},
    {tf::kTeredoTrailers, Form::TeredoTrailers},
};

Form form_of(std::string_view field) {
    for (const auto &e : kTable)
        if (e.field == field) return e.form;
    return Form::Number;
}

}  // namespace

std::string present_value(std::string_view field, uint64_t value) {
    switch (form_of(field)) {
    case Form::TunnelType: return bits_text(kTunnelTypes, value);
    case Form::TcpFlags: return tcp_flags_text(uint8_t(value));
    case Form::TeredoHeaders: return bits_text(kTeredoHeaders, value);
    case Form::TeredoTrailers: return bits_text(kTeredoTrailers, value);
    case Form::Protocol: return protocol_text(value);
    case Form::IcmpTypeCode: return std::to_string(value >> 8 & 0xFF) + "/" + std::to_string(value & 0xFF);
    case Form::Time: return time_text(value);
    case Form::Number: break;
    }
    return std::to_string(value);
}

bool presents(std::string_view field) { return form_of(field) != Form::Number; }

size_t present_width(std::string_view field) {
    switch (form_of(field)) {
    case Form::TunnelType: return 13;      // "isatap+6over4"
    case Form::TcpFlags: return 8;
    case Form::TeredoHeaders: return 11;   // "origin+auth"
    case Form::TeredoTrailers: return 20;  // "alt-addr+random-port"
    case Form::Protocol: return 5;         // "ICMP6"
    case Form::IcmpTypeCode: return 7;     // "255/255"
    case Form::Time: return 24;
    case Form::Number: break;
    }
    return 0;
}

std::string scaled_count(uint64_t value, size_t width) {
    std::string exact = std::to_string(value);
    if (exact.size() <= width) return exact;
    static const char kUnits[] = "kMGTPE";
    double scaled = double(value);
    for (const char *unit = kUnits; *unit != 0; ++unit) {
        scaled /= 1000.0;
        if (scaled >= 999.5 && unit[1] != 0) continue;  // "1.0M", not "1000k"
        char text[32];
        // One decimal first, then none; the rounding may carry into a digit more.
        for (int decimals : {1, 0}) {
            std::snprintf(text, sizeof text, "%.*f%c", decimals, scaled, *unit);
            if (std::strlen(text) <= width) return text;
        }
    }
    return exact;
}

std::optional<std::string> registered_text(const RegisteredField &f, const void *record) {
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return std::nullopt;
    if (f.value_fill_txt == nullptr) return "?";
    constexpr int32_t kCapacity = 256;
    char buffer[kCapacity] = {};
    int n = f.value_fill_txt(f.context, record, buffer, kCapacity);
    if (n < 0) return "?";
    // A raw fill used as text (countries) brings its own terminating zero.
    return std::string(buffer, strnlen(buffer, size_t(n < kCapacity ? n : kCapacity)));
}

std::optional<std::string> present_registered(const RegisteredField &f, const void *record) {
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return std::nullopt;
    if (!presents(f.name)) return registered_text(f, record);
    constexpr int32_t kCapacity = 256;
    uint8_t buffer[kCapacity] = {};
    if (f.value_fill == nullptr) return "?";
    int n = f.value_fill(f.context, record, buffer, kCapacity);
    if (n < 1 || n > 8) return "?";
    // The fields the table knows are single bytes, or host-order numbers
    // (TUN_ICMP_TYPE_CODE): read in the machine's order.
    uint64_t value = 0;
    if (n == 1) value = buffer[0];
    else if (n == 2) { uint16_t v; std::memcpy(&v, buffer, 2); value = v; }
    else if (n == 4) { uint32_t v; std::memcpy(&v, buffer, 4); value = v; }
    else if (n == 8) std::memcpy(&value, buffer, 8);
    else return "?";
    return present_value(f.name, value);
}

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

std::string time_text(uint64_t ns) {
    time_t seconds = time_t(ns / 1000000000);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) return std::to_string(ns);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, unsigned(ns / 1000000 % 1000));
    return text;
}

std::string duration_text(uint64_t first_ns, uint64_t last_ns) {
    uint64_t ms = last_ns > first_ns ? (last_ns - first_ns) / 1000000 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string shorten_middle(std::string_view text, size_t width) {
    if (text.size() <= width) return std::string(text);
    if (width < 4) return std::string(text.substr(0, width));
    size_t head = (width - 1) / 2, tail = width - 2 - head;
    return std::string(text.substr(0, head)) + ".." + std::string(text.substr(text.size() - tail));
}

}  // namespace host
