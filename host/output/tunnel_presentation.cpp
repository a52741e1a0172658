#include "host/output/tunnel_presentation.h"

#include <algorithm>
#include <memory>

#include "host/output/field_values.h"
#include "host/output/table_layout.h"
#include "ip6tun/tunnel_bits.h"

namespace host::tunnel {

namespace {

using Text = std::optional<std::string>;

constexpr std::string_view kSrcIpv6 = "TUN_SRC_IPv6";
constexpr std::string_view kDstIpv6 = "TUN_DST_IPv6";
constexpr std::string_view kSrcPort = "TUN_SRC_PORT";
constexpr std::string_view kDstPort = "TUN_DST_PORT";
constexpr std::string_view kProtocol = "TUN_PROTOCOL";
constexpr std::string_view kType = "TUN_TYPE";
constexpr std::string_view kSrcCountry = "SRC_COUNTRY";  // of the outer addresses
constexpr std::string_view kDstCountry = "DST_COUNTRY";
constexpr std::string_view kInnerSrcCountry = "TUN_SRC_COUNTRY";
constexpr std::string_view kInnerDstCountry = "TUN_DST_COUNTRY";

// Display order, not bit order: 6to4 before ISATAP, as a 6to4 host talking
// to an ISATAP one is said.
constexpr BitName kTunnelTypes[] = {{MECH_TEREDO, "teredo"}, {MECH_6TO4, "6to4"}, {MECH_ISATAP, "isatap"},
                                    {MECH_AYIYA, "ayiya"},   {MECH_6IN4, "6in4"}, {MECH_6OVER4, "6over4"}};
constexpr BitName kTeredoHeaders[] = {{TEREDO_HDR_ORIGIN, "origin"}, {TEREDO_HDR_AUTH, "auth"}};
constexpr BitName kTeredoTrailers[] = {{TRAILER_NONCE, "nonce"},
                                       {TRAILER_ALT_ADDRESS, "alt-addr"},
                                       {TRAILER_ND_OPTION, "nd-option"},
                                       {TRAILER_RANDOM_PORT, "random-port"}};

constexpr size_t kProtocolWidth = 6;        // "HOPOPT"
constexpr size_t kTunnelWidth = 11;         // "6to4+isatap", the default table's column
constexpr size_t kInnerEndpointWidth = 22;  // 16 characters of IPv6 address and ".65535", as nfdump
constexpr size_t kCountriesWidth = 7;       // "GBR>NLD"
constexpr size_t kCountryWidth = 3;         // "GBR"

// How long the default table keeps its columns on a narrow terminal,
// between the host's (table_layout.h): the countries go first, then the
// inner protocol; the inner endpoints after the duration; the tunnel type
// stays longest.
constexpr unsigned kTunnelRank = 10, kInnerRank = 60, kInnerProtocolRank = 80, kCountriesRank = 90,
                   kInnerCountriesRank = 100;

// The mark of an address without a country, in every format: what the
// process kind stores when the database has none ("-" and its zero), which
// CSV, JSON and IPFIX carry as it is. A flow whose countries were not looked
// up has none at all: empty in the table and CSV, null in JSON.
constexpr std::string_view kNoCountry = "-";

// Every published field, in the plug-in's order. Widths hold one or two
// names (longer combinations are rare and may overflow); 0: by the length.
std::vector<FieldPresentation> field_presentations() {
    using K = ValueKind;
    return {
        {kSrcIpv6, K::Address},
        {kDstIpv6, K::Address},
        {kSrcPort, K::Number},
        {kDstPort, K::Number},
        {kProtocol, K::Number, protocol_text, false, kProtocolWidth},
        {kType, K::Bits, [](uint64_t v) { return bits_text(kTunnelTypes, v); }, false, 13},  // "isatap+6over4"
        {"TUN_TCP_FLAGS", K::Bits, [](uint64_t v) { return tcp_flags_text(uint8_t(v)); }, false, 8},
        // A host-order number, type in the high byte: "type/code" for programs too.
        {"TUN_ICMP_TYPE_CODE", K::Text,
         [](uint64_t v) { return std::to_string(v >> 8 & 0xFF) + "/" + std::to_string(v & 0xFF); }, true,
         7},  // "255/255"
        {"TUN_TEREDO_HDRS", K::Bits, [](uint64_t v) { return bits_text(kTeredoHeaders, v); }, false,
         11},  // "origin+auth"
        {"TUN_TEREDO_TRLS", K::Bits, [](uint64_t v) { return bits_text(kTeredoTrailers, v); }, false,
         20},  // "alt-addr+random-port"
        {"TUN_HOP", K::Number},
        {"TTL_HOP", K::Number},
        // Written by the process kind (GeoIP lookups).
        {kInnerSrcCountry, K::Text, nullptr, false, kCountryWidth, true},
        {kInnerDstCountry, K::Text, nullptr, false, kCountryWidth, true},
        {kSrcCountry, K::Text, nullptr, false, kCountryWidth, true},
        {kDstCountry, K::Text, nullptr, false, kCountryWidth, true},
    };
}

// "Tunnel mechanisms: 1 teredo, 2 isatap, ...": the bits by value, for a
// collector's operator, who has no table of ours.
template <size_t N>
std::string bits_description(std::string_view what, const BitName (&bits)[N]) {
    std::vector<BitName> by_value(bits, bits + N);
    std::sort(by_value.begin(), by_value.end(), [](const BitName &a, const BitName &b) { return a.bit < b.bit; });
    std::string text(what);
    for (size_t i = 0; i < by_value.size(); ++i)
        text += (i ? ", " : ": ") + std::to_string(by_value[i].bit) + " " + by_value[i].name;
    return text;
}

// Every published field's enterprise element. The numbers are the
// plug-in's registration order, which they were before they were fixed
// here: a collector configured then still reads them. A new field takes
// the next free number; a number is never reused for another field.
std::vector<IpfixElementRow> ipfix_elements() {
    using enum ipfix::DataType;
    using enum ipfix::Semantics;
    static const std::string types = bits_description("Tunnel mechanisms", kTunnelTypes),
                             headers = bits_description("Teredo headers", kTeredoHeaders),
                             trailers = bits_description("Teredo trailers", kTeredoTrailers);
    return {
        {kSrcIpv6, 1, Ipv6Address, Default, false, "Source address of the IPv6 packet in the tunnel"},
        {kDstIpv6, 2, Ipv6Address, Default, false, "Destination address of the IPv6 packet in the tunnel"},
        {kSrcPort, 3, Unsigned16, Identifier, false, "Source port of the tunnelled TCP or UDP"},
        {kDstPort, 4, Unsigned16, Identifier, false, "Destination port of the tunnelled TCP or UDP"},
        {kProtocol, 5, Unsigned8, Identifier, false, "Next header of the IPv6 packet in the tunnel"},
        {kType, 6, Unsigned8, Flags, false, types},
        {"TUN_TCP_FLAGS", 7, Unsigned8, Flags, false, "Tunnelled TCP flags ORed over the flow"},
        // The record holds a host-order number, the type in its high byte:
        // big-endian it is icmpTypeCodeIPv6's layout.
        {"TUN_ICMP_TYPE_CODE", 8, Unsigned16, Identifier, true, "Tunnelled ICMPv6 type * 256 + code"},
        {"TUN_TEREDO_HDRS", 9, Unsigned8, Flags, false, headers},
        {"TUN_TEREDO_TRLS", 10, Unsigned8, Flags, false, trailers},
        {"TUN_HOP", 11, Unsigned8, Default, false, "Hop limit of the IPv6 packet in the tunnel"},
        {"TTL_HOP", 12, Unsigned8, Default, false, "TTL of the outer packet"},
        // Four bytes: up to three letters and a zero, "-" for unknown.
        {kInnerSrcCountry, 13, String, Default, false, "Country of the inner source (ISO 3166 alpha-3)"},
        {kInnerDstCountry, 14, String, Default, false, "Country of the inner destination (ISO 3166 alpha-3)"},
        {kSrcCountry, 15, String, Default, false, "Country of the outer source (ISO 3166 alpha-3)"},
        {kDstCountry, 16, String, Default, false, "Country of the outer destination (ISO 3166 alpha-3)"},
    };
}

struct DerivedRow {
    Derived field;
    const char *name;
    ValueKind kind;
    size_t width;
};
constexpr DerivedRow kDerived[] = {
    {Derived::TeredoServer, "teredo_server", ValueKind::Address, 15},
    {Derived::TeredoClient, "teredo_client", ValueKind::Address, 15},
    {Derived::TeredoClientPort, "teredo_client_port", ValueKind::Number, 5},
    {Derived::SixToFourIpv4, "6to4_ipv4", ValueKind::Address, 15},
    {Derived::IsatapIpv4, "isatap_ipv4", ValueKind::Address, 15},
};

std::vector<DerivedField> derived_fields(const FieldRegistry &registry) {
    auto bound = std::make_shared<const DerivedFields>(registry);
    std::vector<DerivedField> fields;
    if (!bound->available()) return fields;
    for (const DerivedRow &d : kDerived)
        fields.push_back({d.name, d.kind, d.width, [bound, f = d.field](const void *r) { return bound->text(f, r); }});
    return fields;
}

// A "SRC>DST" pair of country codes ("GBR>NLD", "->NLD"); none when
// neither was looked up. The two sides are looked up together, so one side
// alone has no country either.
Text country_pair(const Text &src, const Text &dst) {
    if (!src && !dst) return std::nullopt;
    auto code = [](const Text &c) { return !c || c->empty() ? std::string(kNoCountry) : *c; };
    return code(src) + ">" + code(dst);
}

// tunnel  inner src -> inner dst  proto, with the tunnel plug-in's fields;
// cc and "in cc", the country pairs, with its process kind's, when it runs.
void default_columns(const FieldValues &values, std::vector<TableColumn> &columns) {
    auto field = [&](std::string_view name) { return values.find(name); };
    auto people = [&values](const std::optional<SelectedField> &f, const void *r) -> Text {
        return f ? values.text(*f, r, ValueForm::People) : Text();
    };
    const auto type = field(kType), inner_src = field(kSrcIpv6), inner_dst = field(kDstIpv6);
    if (type && inner_src && inner_dst) {
        const auto sport = field(kSrcPort), dport = field(kDstPort), inner_protocol = field(kProtocol);
        auto inner = [=](const std::optional<SelectedField> &ip, const std::optional<SelectedField> &port) {
            return [=](const void *r) -> Text {
                Text address = people(ip, r);
                if (!address) return std::nullopt;
                return endpoint_text(*address, people(port, r), kInnerEndpointWidth);
            };
        };
        columns.push_back({"tunnel", kTunnelWidth, false, false, [=](const void *r) { return people(type, r); },
                           kTunnelRank});
        columns.push_back({"inner src", kInnerEndpointWidth, true, false, inner(inner_src, sport), kInnerRank});
        columns.push_back({"inner dst", kInnerEndpointWidth, false, true, inner(inner_dst, dport)});
        if (inner_protocol)
            columns.push_back({"proto", kProtocolWidth, false, false,
                               [=](const void *r) { return people(inner_protocol, r); }, kInnerProtocolRank});
    }
    auto countries = [&](const char *header, std::string_view src_name, std::string_view dst_name, unsigned rank) {
        const auto src = field(src_name), dst = field(dst_name);
        if (!src || !dst) return;
        columns.push_back({header, kCountriesWidth, false, false,
                           [=](const void *r) { return country_pair(people(src, r), people(dst, r)); }, rank});
    };
    countries("cc", kSrcCountry, kDstCountry, kCountriesRank);
    countries("in cc", kInnerSrcCountry, kInnerDstCountry, kInnerCountriesRank);
}

uint32_t be32_at(const uint8_t *a) {
    return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | uint32_t(a[3]);
}

bool is_teredo(const uint8_t *a) { return a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0; }

// The first of source, destination that `has_form` accepts.
template <typename Form>
const uint8_t *first_with(const InnerAddresses &inner, Form has_form) {
    if (has_form(inner.src)) return inner.src;
    if (has_form(inner.dst)) return inner.dst;
    return nullptr;
}

}  // namespace

void register_presentation(Presentations &to) {
    to.add({"tunnel", field_presentations(), derived_fields, default_columns, ipfix_elements()});
}

std::optional<uint32_t> teredo_server_of(const uint8_t a[16]) {
    if (!is_teredo(a)) return std::nullopt;
    return be32_at(a + 4);
}

std::optional<TeredoClient> teredo_client_of(const uint8_t a[16]) {
    if (!is_teredo(a)) return std::nullopt;
    // The complement is taken in 32 and 16 bits: an int-promoted ~ of the
    // port would set the upper bits.
    uint16_t port = uint16_t((uint16_t(a[10]) << 8 | a[11]) ^ 0xFFFFu);
    return TeredoClient{be32_at(a + 12) ^ 0xFFFFFFFFu, port};
}

std::optional<uint32_t> sixtofour_ipv4_of(const uint8_t a[16]) {
    if (a[0] != 0x20 || a[1] != 0x02) return std::nullopt;
    return be32_at(a + 2);
}

std::optional<uint32_t> isatap_ipv4_of(const uint8_t a[16]) {
    // Byte 8 may carry only the u (0x02) and g (0x01) bits.
    if ((a[8] & 0xFC) != 0 || a[9] != 0 || a[10] != 0x5E || a[11] != 0xFE) return std::nullopt;
    return be32_at(a + 12);
}

const std::vector<std::string> &derived_field_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const DerivedRow &d : kDerived) out.emplace_back(d.name);
        return out;
    }();
    return names;
}

std::optional<Derived> derived_field(std::string_view name) {
    for (const DerivedRow &d : kDerived)
        if (d.name == name) return d.field;
    return std::nullopt;
}

std::optional<std::string> derived_text(Derived field, const InnerAddresses &inner) {
    switch (field) {
    case Derived::TeredoServer:
    case Derived::TeredoClient:
    case Derived::TeredoClientPort: {
        if ((inner.tunnel_type & MECH_TEREDO) == 0) return std::nullopt;
        const uint8_t *a = first_with(inner, is_teredo);
        if (a == nullptr) return std::nullopt;
        if (field == Derived::TeredoServer) return ipv4_text(*teredo_server_of(a));
        TeredoClient client = *teredo_client_of(a);
        return field == Derived::TeredoClient ? ipv4_text(client.address) : std::to_string(client.port);
    }
    case Derived::SixToFourIpv4: {
        if ((inner.tunnel_type & MECH_6TO4) == 0) return std::nullopt;
        const uint8_t *a = first_with(inner, [](const uint8_t *x) { return sixtofour_ipv4_of(x).has_value(); });
        if (a == nullptr) return std::nullopt;
        return ipv4_text(*sixtofour_ipv4_of(a));
    }
    case Derived::IsatapIpv4: {
        if ((inner.tunnel_type & MECH_ISATAP) == 0) return std::nullopt;
        const uint8_t *a = first_with(inner, [](const uint8_t *x) { return isatap_ipv4_of(x).has_value(); });
        if (a == nullptr) return std::nullopt;
        return ipv4_text(*isatap_ipv4_of(a));
    }
    }
    return std::nullopt;
}

DerivedFields::DerivedFields(const FieldRegistry &registry) : registry_(registry) {
    bool src = false, dst = false, type = false;
    for (size_t i = 0; i < registry.fields.size(); ++i) {
        const auto &name = registry.fields[i].name;
        if (name == kSrcIpv6) src = true, src_ = i;
        else if (name == kDstIpv6) dst = true, dst_ = i;
        else if (name == kType) type = true, type_ = i;
    }
    available_ = src && dst && type;
}

std::optional<InnerAddresses> DerivedFields::inner_of(const void *record) const {
    if (!available_) return std::nullopt;
    // Raw fills of exactly the expected width, each present by its own
    // validity test.
    InnerAddresses inner{};
    const auto &f = registry_.fields;
    if (!registered_raw(f[src_], record, inner.src, 16) || !registered_raw(f[dst_], record, inner.dst, 16) ||
        !registered_raw(f[type_], record, &inner.tunnel_type, 1))
        return std::nullopt;
    return inner;
}

std::optional<std::string> DerivedFields::text(Derived field, const void *record) const {
    auto inner = inner_of(record);
    if (!inner) return std::nullopt;
    return derived_text(field, *inner);
}

std::vector<ReportTable> report_tables() {
    const std::vector<std::string> &derived = derived_field_names();
    auto d = [&](Derived f) { return derived[size_t(f)]; };
    return {
        {std::string(kType), "Tunnel mechanisms"},
        {std::string(kSrcIpv6), "Inner source IPv6 addresses"},
        {std::string(kDstIpv6), "Inner destination IPv6 addresses"},
        {d(Derived::TeredoServer), "Teredo servers"},
        {d(Derived::TeredoClient), "Teredo clients (their mapped IPv4 addresses)"},
        {d(Derived::SixToFourIpv4), "6to4 sites (their IPv4 addresses)"},
        {d(Derived::IsatapIpv4), "ISATAP hosts (their IPv4 addresses)"},
        {std::string(kSrcCountry), "Outer source countries"},
        {std::string(kDstCountry), "Outer destination countries"},
        {std::string(kInnerSrcCountry), "Inner source countries"},
        {std::string(kInnerDstCountry), "Inner destination countries"},
        {std::string(kProtocol), "Inner protocols"},
    };
}

std::string_view report_series_field() { return kType; }

std::vector<std::string> report_series_by_colour() {
    std::vector<std::string> names;
    for (uint8_t bit : {MECH_TEREDO, MECH_6TO4, MECH_ISATAP, MECH_AYIYA, MECH_6IN4, MECH_6OVER4})
        names.push_back(present_value(kType, bit));
    return names;
}

}  // namespace host::tunnel
