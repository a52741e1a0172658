// One tunnel classifier on its own (chosen at build time: CLASSIFIER 1 Teredo,
// 2 AYIYA, 3 protocol 41), on a record as the link layer leaves it, compared
// with the plain model.
//
// Input: one control byte, then the bytes handed to the classifier.
//   bits 0-1: the outer ports (Teredo) or addresses (protocol 41) the host
//             found: 0 neither special, 1 source special, 2 destination, 3 both
//             (port 53; relay anycast 192.88.99.1)
//   bits 2-7: bytes of outer packet in front of the data
// AYIYA is always handed more than 48 bytes, as its caller guarantees.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_common.h"
#include "fuzz/reference.h"
#include "ip6tun/decoding/packet_state.h"
#include "ip6tun/decoding/parsers.h"

#ifndef CLASSIFIER
#error "CLASSIFIER must be 1 (Teredo), 2 (AYIYA) or 3 (protocol 41)"
#endif

namespace {
constexpr uint32_t kSentinelOffset = 0xDEADBEEF;
const uint8_t kPrefix[12] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};

template <typename T>
void put(uint8_t *record, size_t offset, T v) {
    std::memcpy(record + offset, &v, sizeof v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536 + 1) return -1;
    const uint8_t control = data[0];
    const size_t outer = control >> 2;
    const auto length = static_cast<uint32_t>(size - 1);
#if CLASSIFIER == 2
    if (length <= 48) return -1;
#endif

    std::unique_ptr<uint8_t[]> packet(new uint8_t[outer + length]);
    std::memset(packet.get(), 0x45, outer);
    std::memcpy(packet.get() + outer, data + 1, length);
    const uint8_t *payload = packet.get() + outer;

    fuzz::Record real;
    std::memset(real.bytes, 0, sizeof real.bytes);
    uint8_t *r = real.bytes;
    const bool special_src = control & 1, special_dst = control & 2;
    put<uint8_t>(r, FR_IP_VERSION, 4);
#if CLASSIFIER == 1
    put<uint8_t>(r, FR_PROTOCOL, 17);
    put<uint16_t>(r, FR_SRC_PORT, special_src ? 53 : 3544);
    put<uint16_t>(r, FR_DST_PORT, special_dst ? 53 : 40000);
#elif CLASSIFIER == 2
    put<uint8_t>(r, FR_PROTOCOL, special_dst ? 6 : 17);
    put<uint16_t>(r, FR_SRC_PORT, special_src ? 5072 : 1000);
    put<uint16_t>(r, FR_DST_PORT, 5072);
#else
    put<uint8_t>(r, FR_PROTOCOL, 41);
    put<uint32_t>(r, FR_SRC_IP, special_src ? 0xC0586301 : 0x0A000001);
    put<uint32_t>(r, FR_DST_IP4, special_dst ? 0xC0586301 : 0xC0000201);
#endif
    TunnelRecord *t = real.tunnel();
    t->ttl_hop = 64;
    t->valid = VALID_TTL_HOP;
    TunnelRecord model = *t;
    const TunnelRecord before = *t;

    ip6tun_key_parts = FlowKeyParts{};
    std::memcpy(ip6tun_key_parts.mac_area, kPrefix, sizeof kPrefix);
    ip6tun_key_parts.has_mac_area = true;
    ip6tun_packet_data = packet.get();
    ip6tun_packet_data_offset = kSentinelOffset;
    ref::State s;
    s.packet_start = packet.get();
    s.payload_offset = kSentinelOffset;

#if CLASSIFIER == 1
    const int rc = parse_teredo(payload, length, r, t);
    const int expected = ref::parse_teredo(payload, length, r, model, s);
#elif CLASSIFIER == 2
    const int rc = parse_ayiya(payload, length, r, t);
    const int expected = ref::parse_ayiya(payload, length, model, s);
#else
    const int rc = parse_proto41(payload, length, r, t);
    const int expected = ref::parse_proto41(payload, length, r, model, s);
#endif

    FUZZ_CHECK(rc == 0 || rc == 1);
    fuzz::check_tunnel_record(*t, {.withdrawal_possible = CLASSIFIER == 1, .classified = true});
#if CLASSIFIER == 1
    if (length < 40) FUZZ_CHECK(std::memcmp(t, &before, sizeof before) == 0);
    if (rc == 0) FUZZ_CHECK(t->mechanism == MECH_TEREDO || t->valid == 0);
    if (rc == 1) FUZZ_CHECK(t->mechanism == 0);
#elif CLASSIFIER == 2
    if (rc == 0) FUZZ_CHECK(t->mechanism == MECH_AYIYA);
    else FUZZ_CHECK(t->mechanism == 0 && t->teredo_trailers == 0);
#else
    if (rc == 0) FUZZ_CHECK(t->mechanism != 0 && t->mechanism != MECH_TEREDO && t->mechanism != MECH_AYIYA);
    else FUZZ_CHECK(t->mechanism == 0 && t->teredo_trailers == 0);
    if (rc == 0 && (special_src || special_dst)) FUZZ_CHECK(t->mechanism == MECH_6TO4);
#endif
#if CLASSIFIER != 1
    // A refusal leaves at most the version and next header of a refused header.
    if (rc == 1) {
        TunnelRecord masked = *t;
        masked.ip_version = before.ip_version;
        masked.l4protocol = before.l4protocol;
        FUZZ_CHECK(std::memcmp(&masked, &before, sizeof before) == 0);
    }
#endif
    if (t->valid != 0) FUZZ_CHECK(t->valid & VALID_TTL_HOP);
    FUZZ_CHECK(rc == expected);
    fuzz::check_same_bytes(t, &model, sizeof model, "tunnel record (plug-in vs model)");
    FUZZ_CHECK(ip6tun_packet_data_offset == s.payload_offset);
    ref::check_digest(key_parts_digest(ip6tun_key_parts), kPrefix, sizeof kPrefix, s);
    return 0;
}
