// Module state of the tunnel plug-in: the packet being parsed (one packet at
// a time in the whole library), the flow key's contributions, and the offset
// of the tunnel block in every record. The parsers include this and no
// capture library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

#include "plugin_api/plugin_api.h"
#include "ip6tun/tunnel_record.h"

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
// and nothing else touches the digest state. The contributions are gathered
// in a fixed buffer and digested once, at the end: MD5 over the bytes in one
// piece gives the same digest as over the same bytes fed in pieces.
//
// The most one packet contributes: the MAC area, the inner addresses and
// next header, the inner ports, the validity word (protocol 41 only) and the
// outer flow hash. No parse feeds anything twice, so this bounds every packet.
inline constexpr size_t kDigestMost =
    FR_MAC_AREA_SIZE + sizeof TunnelRecord::srcaddr6 + sizeof TunnelRecord::dstaddr6 +
    sizeof TunnelRecord::l4protocol + sizeof TunnelRecord::srcport + sizeof TunnelRecord::dstport +
    sizeof TunnelRecord::valid + sizeof(uint64_t);
static_assert(kDigestMost == 61, "one packet contributes at most 61 bytes to its flow key");

// Room behind the contributions for MD5's padding: up to 55 bytes end in one
// 64-byte block, more in two.
inline constexpr size_t kDigestBlock = 64;
static_assert(kDigestMost + 1 + kDigestBlock <= 2 * kDigestBlock,
              "the padding's zeros are written as one block behind the 0x80 byte");
struct DigestBuffer {
    uint8_t bytes[2 * kDigestBlock];
    uint8_t length;
};
extern DigestBuffer ip6tun_digest;

// Forgets every contribution: before a packet, and when a parse withdraws
// what it fed.
inline void digest_restart() { ip6tun_digest.length = 0; }
inline void digest_add(const void *bytes, size_t length) {
    // Cannot happen while kDigestMost is the sum above; a new contribution
    // that forgot to grow it stops here rather than writing past the buffer.
    if (length > kDigestMost - ip6tun_digest.length) [[unlikely]]
        std::abort();
    std::memcpy(ip6tun_digest.bytes + ip6tun_digest.length, bytes, length);
    ip6tun_digest.length = static_cast<uint8_t>(ip6tun_digest.length + length);
}
// The contributions so far, as a digest context the caller may finish on its
// own (the tests and the fuzz targets compare it with their expectations).
inline MD5_CTX digest_so_far() {
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, ip6tun_digest.bytes, ip6tun_digest.length);
    return context;
}

// Digests the contributions into the flow key: the digest's two 8-byte
// halves, each read first byte least significant, XORed, bit 63 set. The
// buffer is padded in place as MD5 pads (RFC 1321: a 1 bit, zeros, the
// length in bits in the last 8 bytes, least significant first) and handed
// to MD5's block function, which skips the copy, the padding and the wiping
// that MD5_Update and MD5_Final do on every call. The digest is the words
// A, B, C, D, each least significant byte first, so its halves are B:A and
// D:C on every host.
inline uint64_t digest_flow_key() {
    const size_t length = ip6tun_digest.length;
    const size_t blocks = length + 9 > kDigestBlock ? 2 : 1;
    uint8_t *end = ip6tun_digest.bytes + blocks * kDigestBlock;
    // One block of zeros of a fixed size reaches the length field whatever the
    // length, and is cheaper than zeroing the whole buffer for every packet.
    ip6tun_digest.bytes[length] = 0x80;
    std::memset(ip6tun_digest.bytes + length + 1, 0, kDigestBlock);
    uint64_t bits = uint64_t{length} * 8;
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    std::memcpy(end - 8, &bits, sizeof bits);
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Transform(&context, ip6tun_digest.bytes);
    if (blocks == 2) MD5_Transform(&context, ip6tun_digest.bytes + kDigestBlock);
    const uint64_t low = uint64_t{context.B} << 32 | context.A;
    const uint64_t high = uint64_t{context.D} << 32 | context.C;
    return (high ^ low) | (uint64_t{1} << 63);
}
