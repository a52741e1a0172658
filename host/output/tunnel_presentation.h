// What the host knows of the tunnel plug-in's published fields, in one
// module: their kinds, the names of their bits and codes and their widths,
// the addresses the host derives from the inner IPv6 addresses, the
// columns they add to the default table, and their IPFIX elements (fixed
// numbers, data types, semantics: host/output/ipfix_elements.h). The bit values are the plug-in's
// own (ip6tun/tunnel_bits.h). Nothing else in the host names a tunnel field:
// it reaches the rest of the host through the presentation registry
// (host/output/presentation.h), which the command line fills with
// register_presentation() before the plug-ins start.
//
// Derived address fields, from the layouts (bits counted from the left of
// the 128-bit address):
//   Teredo (RFC 4380 section 4), 2001:0000::/32:
//     0-31 prefix | 32-63 server IPv4 | 64-79 flags | 80-95 client port XOR 0xffff
//     | 96-127 client IPv4 XOR 0xffffffff
//   6to4 (RFC 3056 section 2), 2002::/16: 16-47 the site's IPv4 address
//   ISATAP (RFC 5214 section 6.1), any /64 prefix: interface identifier
//     00-00-5e-fe or 02-00-5e-fe (the u bit; the g bit is let pass as well)
//     followed by the IPv4 address in bits 96-127
// A field is derived only when the flow's tunnel type has its mechanism and
// one of the inner addresses has its form: the source when it has, else the
// destination. All Teredo fields come from the same address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/presentation.h"
#include "host/services/field_registry.h"

namespace host::tunnel {

// Adds the tunnel plug-in's module to `to`; a second call changes nothing.
void register_presentation(Presentations &to = presentations());

// What the report page (host/output/report/) shows of the tunnel fields: its
// top-N tables, each a --stats key and a title; the field whose values stack
// its charts; and those values (as people read them) in the order they get
// the palette's colours, the common mechanisms first.
struct ReportTable {
    std::string key;
    const char *title;
};
std::vector<ReportTable> report_tables();
std::string_view report_series_field();
std::vector<std::string> report_series_by_colour();

// Decoders of one wire-order IPv6 address; IPv4 addresses in host order.
// nullopt when the address does not have the form.
struct TeredoClient {
    uint32_t address;
    uint16_t port;
};
std::optional<uint32_t> teredo_server_of(const uint8_t address[16]);
std::optional<TeredoClient> teredo_client_of(const uint8_t address[16]);
std::optional<uint32_t> sixtofour_ipv4_of(const uint8_t address[16]);
std::optional<uint32_t> isatap_ipv4_of(const uint8_t address[16]);

enum class Derived { TeredoServer, TeredoClient, TeredoClientPort, SixToFourIpv4, IsatapIpv4 };

// "teredo_server", "teredo_client", "teredo_client_port", "6to4_ipv4",
// "isatap_ipv4", in the order of the enum.
const std::vector<std::string> &derived_field_names();
std::optional<Derived> derived_field(std::string_view name);

// What the fields are derived from: the inner addresses (wire order) and the
// tunnel type bits of one flow.
struct InnerAddresses {
    uint8_t src[16];
    uint8_t dst[16];
    uint8_t tunnel_type;
};
// Dotted IPv4, or the port in decimal; nullopt when not derived.
std::optional<std::string> derived_text(Derived field, const InnerAddresses &inner);

// The same for a record, reading the inner addresses and tunnel type through
// the registry's fields. The registry must not change after construction.
class DerivedFields {
public:
    explicit DerivedFields(const FieldRegistry &registry);
    // False when the registry lacks one of the inner address or tunnel type
    // fields (no tunnel plug-in loaded): every field is then absent.
    bool available() const { return available_; }
    std::optional<std::string> text(Derived field, const void *record) const;

private:
    std::optional<InnerAddresses> inner_of(const void *record) const;
    const FieldRegistry &registry_;
    size_t src_ = 0, dst_ = 0, type_ = 0;  // indices into registry_.fields
    bool available_ = false;
};

}  // namespace host::tunnel
