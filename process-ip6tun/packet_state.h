// Module state of the tunnel plug-in: the packet being parsed (one packet at
// a time in the whole library), the flow key's digest, and the offset of the
// tunnel block in every record. The parsers include this and no capture
// library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

#include "plugin_api/plugin_api.h"

// Where the packet being parsed starts, and the payload offset its parse
// leaves for plugin_input_get_flow_packet.
extern const uint8_t *ip6tun_packet_data;
extern uint32_t ip6tun_packet_data_offset;

extern "C" {
// Set by plugin_input_init; the getters and the process kind find the block by it.
ZEMBRAT_EXPORT extern int32_t ip6tun_input_record_offset;
}

// The flow key is a digest of what the parse of one packet contributes, in
// the order it contributes it. Every contribution goes through these helpers
// and nothing else touches the digest state.
extern MD5_CTX ip6tun_digest;

// Forgets every contribution: before a packet, and when a parse withdraws
// what it fed.
inline void digest_restart() { MD5_Init(&ip6tun_digest); }
inline void digest_add(const void *bytes, size_t length) {
    MD5_Update(&ip6tun_digest, bytes, length);
}
// The contributions so far, as a digest context the caller may finish on its
// own (the tests and the fuzz targets compare it with their expectations).
inline MD5_CTX digest_so_far() { return ip6tun_digest; }

// Finishes the digest into the flow key: its two 8-byte halves, each read
// first byte least significant (the same on every host), XORed, bit 63 set.
inline uint64_t digest_flow_key() {
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &ip6tun_digest);
    uint64_t low, high;
    std::memcpy(&low, digest, sizeof low);
    std::memcpy(&high, digest + 8, sizeof high);
    if constexpr (std::endian::native == std::endian::big) {
        low = __builtin_bswap64(low);
        high = __builtin_bswap64(high);
    }
    return (high ^ low) | (uint64_t{1} << 63);
}
