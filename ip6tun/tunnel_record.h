// The tunnel plug-in's 88-byte block inside every host FlowRecord, with its
// validity bits (the mechanism and Teredo bits, which the host names too, are
// in tunnel_bits.h). Field offsets are part of the contract with the process
// side and the field getters, so each one is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ip6tun/tunnel_bits.h"  // MECH_*, TEREDO_HDR_*, TRAILER_*

struct TunnelRecord {
    uint8_t srcaddr6[16];       // 0: inner IPv6 source, wire order
    uint8_t dstaddr6[16];       // 16: inner IPv6 destination, wire order
    uint8_t unnamed_32[8];      // 32: never written
    uint8_t ip_version;         // 40: version nibble of the header tried as inner IPv6
    uint8_t unnamed_41[7];      // 41: never written
    uint8_t l4protocol;         // 48: inner next header
    uint8_t unnamed_49;         // 49: never written
    uint16_t srcport;           // 50: inner source port, the two wire bytes unswapped
    uint16_t dstport;           // 52: inner destination port, wire bytes
    uint8_t tcp_flags;          // 54
    uint8_t unnamed_55;         // 55: never written
    uint16_t icmp_type_code;    // 56: host order, type in the high byte
    uint8_t mechanism;          // 58: MECH_* bits
    uint8_t ttl_hop;            // 59: outer TTL or hop limit
    uint8_t hop;                // 60: inner hop limit
    uint8_t unnamed_61[3];      // 61: never written
    uint32_t valid;             // 64: VALID_* bits, host order
    uint8_t teredo_headers;     // 68: TEREDO_HDR_* bits
    uint8_t teredo_trailers;    // 69: TRAILER_* bits
    char geoip_regular_src[4];  // 70: outer source country, up to 3 letters and a zero, or "-"
    char geoip_regular_dst[4];  // 74
    char geoip_ip6tun_src[4];   // 78: inner source country
    char geoip_ip6tun_dst[4];   // 82
    uint8_t unnamed_86[2];      // 86: never written
};

static_assert(sizeof(TunnelRecord) == 88);
static_assert(offsetof(TunnelRecord, srcaddr6) == 0);
static_assert(offsetof(TunnelRecord, dstaddr6) == 16);
static_assert(offsetof(TunnelRecord, ip_version) == 40);
static_assert(offsetof(TunnelRecord, l4protocol) == 48);
static_assert(offsetof(TunnelRecord, srcport) == 50);
static_assert(offsetof(TunnelRecord, dstport) == 52);
static_assert(offsetof(TunnelRecord, tcp_flags) == 54);
static_assert(offsetof(TunnelRecord, icmp_type_code) == 56);
static_assert(offsetof(TunnelRecord, mechanism) == 58);
static_assert(offsetof(TunnelRecord, ttl_hop) == 59);
static_assert(offsetof(TunnelRecord, hop) == 60);
static_assert(offsetof(TunnelRecord, valid) == 64);
static_assert(offsetof(TunnelRecord, teredo_headers) == 68);
static_assert(offsetof(TunnelRecord, teredo_trailers) == 69);
static_assert(offsetof(TunnelRecord, geoip_regular_src) == 70);
static_assert(offsetof(TunnelRecord, geoip_regular_dst) == 74);
static_assert(offsetof(TunnelRecord, geoip_ip6tun_src) == 78);
static_assert(offsetof(TunnelRecord, geoip_ip6tun_dst) == 82);

// Validity bits of `valid`: a field means something only while its bit is set.
enum : uint32_t {
    VALID_IPV6 = 0x1,
    VALID_ADDR6 = 0x2,
    // 0x4 is never set
    VALID_L4PROTOCOL = 0x8,
    VALID_PORT = 0x10,
    VALID_TCP_FLAGS = 0x20,
    VALID_ICMP_TYPE_CODE = 0x40,
    VALID_MECHANISM = 0x80,
    VALID_TEREDO_HEADERS = 0x100,
    VALID_TEREDO_TRAILERS = 0x200,
    VALID_GEOIP_REGULAR = 0x400,
    VALID_GEOIP_IP6TUN = 0x800,
    VALID_TTL_HOP = 0x1000,
    VALID_HOP = 0x2000,
};
inline constexpr uint32_t VALID_ALL_DEFINED = 0x3FFB;

// The block inside a host record; the offset is sign-extended before it is added.
inline TunnelRecord *tunnel_record_at(void *record, int32_t record_offset) {
    return reinterpret_cast<TunnelRecord *>(static_cast<uint8_t *>(record) +
                                            static_cast<std::ptrdiff_t>(record_offset));
}
inline const TunnelRecord *tunnel_record_at(const void *record, int32_t record_offset) {
    return reinterpret_cast<const TunnelRecord *>(static_cast<const uint8_t *>(record) +
                                                  static_cast<std::ptrdiff_t>(record_offset));
}

