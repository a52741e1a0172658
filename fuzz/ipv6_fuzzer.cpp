// parse_ipv6 alone, with Teredo trailers allowed and forbidden, compared with
// the plain model: result, every record byte, the digest input, the payload
// offset.
//
// Input: one control byte, then the bytes from the supposed inner header on.
//   bit 0: trailers allowed (as the Teredo classifier calls it) or forbidden
//   bit 1: the record already holds what the link layer and a Teredo header
//          walk leave (ttl_hop, teredo_headers and their bits)
//   bits 2-7: bytes of outer packet in front of the header (payload offset base)
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_common.h"
#include "fuzz/reference.h"
#include "ip6tun/decoding/packet_state.h"
#include "ip6tun/decoding/parsers.h"

namespace {
constexpr uint32_t kSentinelOffset = 0xDEADBEEF;
const uint8_t kPrefix[12] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};  // as a MAC area would be
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536 + 1) return -1;
    const uint8_t control = data[0];
    const bool trailers = control & 1;
    const bool prefilled = control & 2;
    const size_t outer = control >> 2;
    const auto length = static_cast<uint32_t>(size - 1);

    // The packet: outer bytes, then the header bytes, ending exactly at the
    // allocation's end so that any read past the data is caught.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[outer + length]);
    std::memset(packet.get(), 0x45, outer);
    std::memcpy(packet.get() + outer, data + 1, length);
    const uint8_t *header = packet.get() + outer;

    fuzz::Record real;
    std::memset(real.bytes, 0, sizeof real.bytes);
    TunnelRecord *t = real.tunnel();
    if (prefilled) {
        t->ttl_hop = 64;
        t->teredo_headers = TEREDO_HDR_ORIGIN;
        t->valid = VALID_TTL_HOP | VALID_TEREDO_HEADERS;
    }
    TunnelRecord model = *t;
    const TunnelRecord before = *t;

    ip6tun_key_parts = FlowKeyParts{};
    std::memcpy(ip6tun_key_parts.mac_area, kPrefix, sizeof kPrefix);
    ip6tun_key_parts.has_mac_area = true;
    ip6tun_packet_data = packet.get();
    ip6tun_packet_data_offset = kSentinelOffset;
    const int rc = parse_ipv6(header, length, real.bytes, t, trailers ? 1 : 0);

    ref::State s;
    s.packet_start = packet.get();
    s.payload_offset = kSentinelOffset;
    const int expected = ref::parse_ipv6(header, length, model, s, trailers);

    FUZZ_CHECK(rc == 0 || rc == 1 || rc == IPV6_WITH_TRAILERS);
    if (!trailers) FUZZ_CHECK(rc != IPV6_WITH_TRAILERS);
    fuzz::check_tunnel_record(*t, {.withdrawal_possible = false, .classified = false});
    // What was there before is never taken away.
    FUZZ_CHECK((t->valid & before.valid) == before.valid);
    FUZZ_CHECK(t->ttl_hop == before.ttl_hop && t->teredo_headers == before.teredo_headers);
    if (length < 40) FUZZ_CHECK(std::memcmp(t, &before, sizeof before) == 0);
    if (rc == 1) {
        FUZZ_CHECK(t->valid == before.valid);
        FUZZ_CHECK(ip6tun_packet_data_offset == kSentinelOffset);
    } else {
        FUZZ_CHECK(ip6tun_packet_data_offset >= outer + 40);
    }
    FUZZ_CHECK(rc == expected);
    fuzz::check_same_bytes(t, &model, sizeof model, "tunnel record (plug-in vs model)");
    FUZZ_CHECK(ip6tun_packet_data_offset == s.payload_offset);
    ref::check_digest(key_parts_digest(ip6tun_key_parts), kPrefix, sizeof kPrefix, s);
    return 0;
}
