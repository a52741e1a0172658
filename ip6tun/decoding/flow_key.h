// The tunnel flow key: the parts of one packet that identify its flow, as the
// parse finds them, laid out in one fixed order and digested into the 64-bit
// key the host groups packets by. The parsers fill the parts and nothing
// else; only this unit turns them into bytes and runs the digest.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

#include "plugin_api/plugin_api.h"
#include "ip6tun/tunnel_record.h"

// What one packet contributes to its key. A part the packet does not have is
// left out of the bytes, not zeroed in them. The inner parts are views of the
// tunnel block the parse wrote them into, which holds them until the key is made.
struct FlowKeyParts {
    // The MAC area as the host keeps it: source MAC, then destination MAC.
    // Kept here as the plug-in gathered it, whatever the host then writes;
    // not cleared for a packet, since it is read only when it was written.
    bool has_mac_area = false;
    uint8_t mac_area[FR_MAC_AREA_SIZE];
    // The inner IPv6 header decoded into this block: its srcaddr6, dstaddr6
    // and l4protocol; null while none is decoded.
    const TunnelRecord *inner = nullptr;
    // That block's srcport and dstport (wire order) were decoded too.
    bool has_inner_ports = false;
    // The validity word as protocol 41 left it (host order); 0: not in the key.
    // A recognised tunnel always has VALID_MECHANISM set, so 0 is never a word.
    uint32_t valid_word = 0;
    // The host's flow hash of the outer packet (host order); 0: not yet, the
    // host's own value for a frame it declined.
    uint64_t outer_hash = 0;
};

// The order of the key's bytes: MAC area (12), inner source (16), inner
// destination (16), inner next header (1), inner source port (2), inner
// destination port (2), validity word (4), outer flow hash (8); each part only
// when the packet has it. `put(bytes, size)` receives them in that order.
//
// Which packet has which part: every frame the host takes, the outer hash;
// an Ethernet II frame, the MAC area when the host keeps one; a decoded inner
// IPv6 header, its addresses and next header, and the ports for inner TCP,
// UDP and SCTP; protocol 41, the validity word. A UDP datagram the Teredo
// classifier judges not Teredo loses every part found before the verdict
// (teredo.cpp), so its key is the outer hash alone.
template <typename Put>
constexpr void lay_out_flow_key(const FlowKeyParts &parts, Put &&put) {
    if (parts.has_mac_area) put(parts.mac_area, sizeof parts.mac_area);
    if (parts.inner != nullptr) {
        put(parts.inner->srcaddr6, sizeof parts.inner->srcaddr6);
        put(parts.inner->dstaddr6, sizeof parts.inner->dstaddr6);
        put(&parts.inner->l4protocol, sizeof parts.inner->l4protocol);
        if (parts.has_inner_ports) {
            put(&parts.inner->srcport, sizeof parts.inner->srcport);
            put(&parts.inner->dstport, sizeof parts.inner->dstport);
        }
    }
    if (parts.valid_word != 0) put(&parts.valid_word, sizeof parts.valid_word);
    if (parts.outer_hash != 0) put(&parts.outer_hash, sizeof parts.outer_hash);
}

// The longest key any packet has: the layout above with every part present.
consteval size_t longest_flow_key() {
    const TunnelRecord block{};
    FlowKeyParts every{};
    every.has_mac_area = true;
    every.inner = &block;
    every.has_inner_ports = true;
    every.valid_word = VALID_MECHANISM;
    every.outer_hash = 2;
    size_t length = 0;
    lay_out_flow_key(every, [&length](const void *, size_t size) { length += size; });
    return length;
}
inline constexpr size_t kDigestMost = longest_flow_key();
static_assert(kDigestMost == 61, "one packet's key is at most 61 bytes");

// The key's bytes with room behind them for MD5's padding: up to 55 bytes end
// in one 64-byte block, more in two.
inline constexpr size_t kDigestBlock = 64;
static_assert(kDigestMost + 1 + kDigestBlock <= 2 * kDigestBlock,
              "the padding's zeros are written as one block behind the 0x80 byte");
struct FlowKeyBuffer {
    uint8_t bytes[2 * kDigestBlock];
};

// Writes the key's bytes at the start of the buffer; returns how many.
inline size_t serialise_flow_key(const FlowKeyParts &parts, FlowKeyBuffer &buffer) {
    uint8_t *at = buffer.bytes;
    lay_out_flow_key(parts, [&at](const void *bytes, size_t size) {
        std::memcpy(at, bytes, size);
        at += size;
    });
    return static_cast<size_t>(at - buffer.bytes);
}

// The key of `length` bytes at the start of the buffer (at most kDigestMost):
// the MD5 digest's two 8-byte halves, each read first byte least significant,
// XORed, bit 63 set. The buffer is padded in place as MD5 pads (RFC 1321: a 1
// bit, zeros, the length in bits in the last 8 bytes, least significant
// first) and handed to MD5's block function, which skips the copy, the
// padding and the wiping that MD5_Update and MD5_Final do on every call. The
// digest is the words A, B, C, D, each least significant byte first, so its
// halves are B:A and D:C on every host. Inline, as the parse is: a call of
// its own costs the packet more than the padding does.
inline uint64_t digest_flow_key(FlowKeyBuffer &buffer, size_t length) {
    const size_t blocks = length + 9 > kDigestBlock ? 2 : 1;
    uint8_t *end = buffer.bytes + blocks * kDigestBlock;
    // One block of zeros of a fixed size reaches the length field whatever the
    // length, and is cheaper than zeroing the whole buffer for every packet.
    buffer.bytes[length] = 0x80;
    std::memset(buffer.bytes + length + 1, 0, kDigestBlock);
    uint64_t bits = uint64_t{length} * 8;
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    std::memcpy(end - 8, &bits, sizeof bits);
    // MD5's initial state (RFC 1321, 3.3), set here rather than by MD5_Init,
    // a call that also clears the counts and the buffer the block function
    // never reads.
    MD5_CTX context;
    context.A = 0x67452301;
    context.B = 0xefcdab89;
    context.C = 0x98badcfe;
    context.D = 0x10325476;
    MD5_Transform(&context, buffer.bytes);
    if (blocks == 2) MD5_Transform(&context, buffer.bytes + kDigestBlock);
    const uint64_t low = uint64_t{context.B} << 32 | context.A;
    const uint64_t high = uint64_t{context.D} << 32 | context.C;
    return (high ^ low) | (uint64_t{1} << 63);
}

// The key of one packet.
inline uint64_t flow_key(const FlowKeyParts &parts) {
    FlowKeyBuffer buffer;  // not cleared: the digest reads only what is written
    return digest_flow_key(buffer, serialise_flow_key(parts, buffer));
}
