// Recognises AYIYA, IPv6 in UDP or TCP on port 5072 (draft-massar-v6ops-ayiya):
// tests the header's nibbles, steps over identity and signature unread, and
// decodes the inner packet.
#include <cstdint>
#include <netinet/in.h>

#include "plugin_api/byte_view.h"
#include "ip6tun/decoding/parse_context.h"

namespace {

using zembrat::ByteView;

constexpr uint8_t kMaxHashMethod = 2;
constexpr uint8_t kMaxAuthMethod = 2;
constexpr uint8_t kMaxOpcode = 7;
constexpr uint64_t kFixedLength = 8;  // nibble fields and epoch time

}  // namespace

int ip6tun::classify_ayiya(ParseContext &context, ByteView payload) {
    auto nibbles = payload.be32(0);
    if (!nibbles) return 1;
    const uint8_t b0 = static_cast<uint8_t>(*nibbles >> 24);
    const uint8_t b1 = static_cast<uint8_t>(*nibbles >> 16);
    const uint8_t b2 = static_cast<uint8_t>(*nibbles >> 8);
    const uint8_t next_header = static_cast<uint8_t>(*nibbles);
    if ((b1 & 0x0F) > kMaxHashMethod || (b2 >> 4) > kMaxAuthMethod || (b2 & 0x0F) > kMaxOpcode ||
        next_header != IPPROTO_IPV6)
        return 1;

    // 64-bit on purpose: the identity is 2^n bytes (n up to 15), and a narrow
    // type would wrap 2^8 to 0 and take identity bytes for the inner header.
    const uint64_t header_length = kFixedLength + (uint64_t{1} << (b0 >> 4)) + 4u * (b1 >> 4);
    if (header_length > payload.length()) return 1;
    const auto inner = static_cast<uint32_t>(header_length);
    if (decode_inner_ipv6(context, *payload.from(inner), false) != 0) return 1;

    context.tunnel->mechanism |= MECH_AYIYA;
    context.tunnel->valid |= VALID_MECHANISM;
    return 0;
}
