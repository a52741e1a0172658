// The tunnel fields published to the host, in registration order: the one
// list of them. A row names the TunnelRecord member it publishes; offset and
// size are taken from the member, so the record layout stays the only place
// that says where a field lives. Registration order is part of what the host
// sees (its IPFIX element numbers follow it): new rows go at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ip6tun/tunnel_record.h"

// Which host service writes the field's text form.
enum class FieldText : uint8_t {
    Number,   // record_universal_get_txt_num on the stored bytes
    Address,  // record_universal_get_txt_ip on the stored bytes
    Raw,      // the raw fill's bytes (a country: up to three letters and a zero)
};

struct TunnelFieldRow {
    const char *name;
    uint16_t offset;      // in the TunnelRecord
    uint16_t size;        // the length registered, handed to the services
    uint32_t valid_bit;   // the bit of `valid` that says the field holds
    FieldText text;
};

#define IP6TUN_FIELD(name, member, bit, text) \
    { name, offsetof(TunnelRecord, member), sizeof(TunnelRecord::member), bit, FieldText::text }

// Fields that share a bit are present or absent together.
inline constexpr TunnelFieldRow kTunnelFields[] = {
    IP6TUN_FIELD("TUN_SRC_IPv6", srcaddr6, VALID_ADDR6, Address),
    IP6TUN_FIELD("TUN_DST_IPv6", dstaddr6, VALID_ADDR6, Address),
    IP6TUN_FIELD("TUN_SRC_PORT", srcport, VALID_PORT, Number),
    IP6TUN_FIELD("TUN_DST_PORT", dstport, VALID_PORT, Number),
    IP6TUN_FIELD("TUN_PROTOCOL", l4protocol, VALID_L4PROTOCOL, Number),
    IP6TUN_FIELD("TUN_TYPE", mechanism, VALID_MECHANISM, Number),
    IP6TUN_FIELD("TUN_TCP_FLAGS", tcp_flags, VALID_TCP_FLAGS, Number),
    IP6TUN_FIELD("TUN_ICMP_TYPE_CODE", icmp_type_code, VALID_ICMP_TYPE_CODE, Number),
    IP6TUN_FIELD("TUN_TEREDO_HDRS", teredo_headers, VALID_TEREDO_HEADERS, Number),
    IP6TUN_FIELD("TUN_TEREDO_TRLS", teredo_trailers, VALID_TEREDO_TRAILERS, Number),
    IP6TUN_FIELD("TUN_HOP", hop, VALID_HOP, Number),
    IP6TUN_FIELD("TTL_HOP", ttl_hop, VALID_TTL_HOP, Number),
    IP6TUN_FIELD("TUN_SRC_COUNTRY", geoip_ip6tun_src, VALID_GEOIP_IP6TUN, Raw),
    IP6TUN_FIELD("TUN_DST_COUNTRY", geoip_ip6tun_dst, VALID_GEOIP_IP6TUN, Raw),
    IP6TUN_FIELD("SRC_COUNTRY", geoip_regular_src, VALID_GEOIP_REGULAR, Raw),
    IP6TUN_FIELD("DST_COUNTRY", geoip_regular_dst, VALID_GEOIP_REGULAR, Raw),
};
#undef IP6TUN_FIELD

inline constexpr size_t kTunnelFieldCount = std::size(kTunnelFields);

// A row the host's services cannot serve would only show at run time, as a
// field that never prints: the number service reads 1 to 8 bytes, the
// address service 4 or 16, and a field is tested by one defined bit.
constexpr bool tunnel_fields_servable() {
    for (const TunnelFieldRow &f : kTunnelFields) {
        if (f.valid_bit == 0 || (f.valid_bit & (f.valid_bit - 1)) != 0 ||
            (f.valid_bit & ~VALID_ALL_DEFINED) != 0)
            return false;
        if (f.text == FieldText::Number && f.size > 8) return false;
        if (f.text == FieldText::Address && f.size != 4 && f.size != 16) return false;
    }
    return true;
}
static_assert(tunnel_fields_servable(), "a tunnel field row the host's services cannot serve");
