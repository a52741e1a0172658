// parse_eth against a scripted host that takes whatever it is handed and
// answers with the protocol, ports, hash and payload offset a case sets. It
// reaches what the stand-in host refuses to take (frames cut inside the outer
// header), shows that dispatch follows the host's view of the packet, and
// records what parse_eth passes to the host.
#include "tests/ip6tun/decoding/core_fixture.h"

namespace {

struct Script {
    uint64_t hash = 0x0123456789ABCDEFull;
    uint8_t protocol = 41;
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
    uint32_t payload_offset = 1234;
    // What the host was handed.
    const uint8_t *frame = nullptr;
    uint32_t length = 0;
    void *record = nullptr;
    uint32_t length_copy = 0;
    int calls = 0;
} script;

}  // namespace

extern "C" {
ZEMBRAT_EXPORT uint64_t zembrat_mac_offset = 88;

ZEMBRAT_EXPORT uint64_t record_process_packet(const uint8_t *frame, uint32_t length, void *record) {
    ++script.calls;
    script.frame = frame;
    script.length = length;
    script.record = record;
    auto *r = static_cast<uint8_t *>(record);
    std::memcpy(r + FR_PROTOCOL, &script.protocol, 1);
    std::memcpy(r + FR_SRC_PORT, &script.src_port, 2);
    std::memcpy(r + FR_DST_PORT, &script.dst_port, 2);
    return script.hash;
}

ZEMBRAT_EXPORT int get_packet_data(uint32_t *length, uint32_t *offset) {
    script.length_copy = *length;
    *offset = script.payload_offset;
    return 0;
}
}

namespace core_test {
namespace {

using pb::Bytes;
using pb::eth;

constexpr uint32_t kDecoded = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_HOP;
const Bytes kMacArea = Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) + Bytes(pb::kDstMac.begin(), pb::kDstMac.end());
constexpr const char *S = "2001:db8::1";
constexpr const char *D = "2001:db8::2";

Bytes ip4(uint8_t protocol, const Bytes &payload, uint8_t ihl_words = 5) {
    return pb::ipv4(pb::ip4("198.51.100.1"), pb::ip4("203.0.113.9"), protocol, payload,
                    {.ttl = 99, .ihl_words = ihl_words});
}
const Bytes kInner = pb::ipv6(pb::ip6(S), pb::ip6(D), 59, {}, {.hop_limit = 21});

struct ScriptedCase {
    const char *name;
    Bytes frame;
    uint8_t protocol;
    uint16_t src_port, dst_port;
    Want want;
    uint32_t offset;
    Bytes middle;  // fed between the MAC area and the hash
};

Want outer_only() {
    Want w;
    w.valid = VALID_TTL_HOP;
    w.ttl_hop = 99;
    return w;
}
Want ayiya_found() {
    Want w = outer_only();
    w.valid |= kDecoded | VALID_MECHANISM;
    w.mechanism = MECH_AYIYA;
    w.ip_version = 6;
    w.l4protocol = 59;
    w.src = S;
    w.dst = D;
    w.hop = 21;
    return w;
}

Bytes ayiya_small() {
    pb::AyiyaHeader h;
    h.identity_length = 0;
    h.signature_length = 0;
    return pb::ayiya(h);
}

TEST(ParseEthScriptedHost, BoundsAndDispatch) {
    const Bytes ip_header = ip4(41, kInner);
    const Bytes ayiya = ayiya_small() + kInner;
    const std::vector<ScriptedCase> cases = {
        // Outer TTL or hop limit missing: unset and unmarked, the hash still ends the digest.
        {"IPv4 cut just before the TTL", eth(0x0800) + cut(ip_header, 8), 41, 0, 0, Want{}, 1234, {}},
        {"IPv4 cut just after the TTL", eth(0x0800) + cut(ip_header, 9), 41, 0, 0, outer_only(), 1234, {}},
        {"IPv6 cut just before the hop limit", eth(0x86DD) + cut(kInner, 7), 41, 0, 0, Want{}, 1234, {}},
        // Header-length nibble missing: no classifier.
        {"IPv4 with no byte after the tag", eth(0x8100) + pb::tag(3, 0x0800), 41, 0, 0, Want{}, 1234, {}},
        {"IPv4 header of 60 bytes with 50 captured", eth(0x0800) + cut(ip4(41, kInner, 15), 50), 41, 0, 0,
         outer_only(), 1234, {}},
        // TCP data offset past the data: no classifier.
        {"TCP header of 60 bytes with 50 captured", eth(0x0800) + cut(ip4(6, pb::tcp(5072, 1, 0, {}, 15)), 20 + 50), 6,
         5072, 1, outer_only(), 1234, {}},
        // Dispatch follows the host's protocol and ports, not the frame's.
        {"host says UDP 5072: AYIYA", eth(0x0800) + ip4(17, pb::udp(1, 2, ayiya)), 17, 2, 5072, ayiya_found(),
         14 + 20 + 8 + 9 + 40, inner(S, D, 59)},
        {"host says TCP 5072 on the source", eth(0x0800) + ip4(6, pb::tcp(1, 2, 0, ayiya)), 6, 5072, 2,
         ayiya_found(), 14 + 20 + 20 + 9 + 40, inner(S, D, 59)},
        {"host says protocol 50: none", eth(0x0800) + ip4(41, kInner + pb::zeros(1)), 50, 0, 0, outer_only(), 1234,
         {}},
    };
    for (const ScriptedCase &c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(c.frame);
        HostRecord record;
        script.protocol = c.protocol;
        script.src_port = c.src_port;
        script.dst_port = c.dst_port;
        script.calls = 0;
        reset_module(frame.data());

        EXPECT_EQ(parse_eth(frame.data(), frame.size(), record.bytes, record.tunnel()), 0);
        expect_record(*record.tunnel(), c.want);
        EXPECT_EQ(ip6tun_packet_data_offset, c.offset);
        EXPECT_EQ(module_digest(), md5_of(kMacArea + c.middle + host_bytes(script.hash)));
        // The whole frame from its first byte, its full length, and the same length for the payload query.
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(script.frame, frame.data());
        EXPECT_EQ(script.length, frame.size());
        EXPECT_EQ(script.record, static_cast<void *>(record.bytes));
        EXPECT_EQ(script.length_copy, frame.size());
    }
}

TEST(ParseEthScriptedHost, DeclinedFrameLeavesTheBlockAlone) {
    const Bytes frame_bytes = eth(0x8100) + pb::tag(9, 0x0800) + ip4(41, kInner);
    Frame frame(frame_bytes);
    HostRecord record;
    script.hash = 0;
    script.calls = 0;
    reset_module(frame.data());
    EXPECT_EQ(parse_eth(frame.data(), frame.size(), record.bytes, record.tunnel()), 1);
    EXPECT_EQ(script.calls, 1);
    expect_record(*record.tunnel(), Want{});
    EXPECT_EQ(ip6tun_packet_data_offset, kOffsetUntouched);
    EXPECT_EQ(module_digest(), md5_of(kMacArea));
    script.hash = Script{}.hash;
}

}  // namespace
}  // namespace core_test
