// parse_eth with the stand-in host: the framing walk, the MAC area, the
// dispatch to the classifiers with its thresholds, and the digest from the
// MAC area to the outer flow hash.
#include "tests/ip6tun/decoding/core_fixture.h"

namespace core_test {
namespace {

using pb::Bytes;
using pb::eth;
using pb::mpls;
using pb::tag;

constexpr uint32_t kDecoded = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_HOP;
constexpr uint64_t kMacOffset = 88;
constexpr int64_t kUntouched = -1;
constexpr uint8_t kTtl = 99;
constexpr const char *S = "2001:db8::1";
constexpr const char *D = "2001:db8::2";

const uint32_t kA = pb::ip4("198.51.100.1");
const uint32_t kB = pb::ip4("203.0.113.9");
const Bytes kMacArea = Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) + Bytes(pb::kDstMac.begin(), pb::kDstMac.end());

Bytes ip4(uint8_t protocol, const Bytes &payload, uint8_t ihl_words = 5) {
    return pb::ipv4(kA, kB, protocol, payload, {.ttl = kTtl, .ihl_words = ihl_words});
}
Bytes v6(const char *s, const char *d, uint8_t next_header, const Bytes &payload, uint8_t hop = 21) {
    return pb::ipv6(pb::ip6(s), pb::ip6(d), next_header, payload, {.hop_limit = hop});
}
const Bytes kInner = v6(S, D, 59, {});
// 41 bytes after the IPv4 header, one past the least that is classified; 6in4.
const Bytes kP41 = ip4(41, v6(S, D, 59, {0xEE}));

Want outer(uint8_t ttl = kTtl) {
    Want w;
    w.valid = VALID_TTL_HOP;
    w.ttl_hop = ttl;
    return w;
}
Want failed() {
    Want w;
    w.result = 1;
    return w;
}
Want inner_decoded(const char *s, const char *d, uint8_t next_header, uint8_t mechanism) {
    Want w = outer();
    w.valid |= kDecoded | VALID_MECHANISM;
    w.mechanism = mechanism;
    w.ip_version = 6;
    w.l4protocol = next_header;
    w.src = s;
    w.dst = d;
    w.hop = 21;
    return w;
}
const Want kP41Want = inner_decoded(S, D, 59, MECH_6IN4);
const Bytes kP41Fed = inner(S, D, 59) + valid_word(0x308B);
template <typename F>
Want with(Want w, F f) {
    f(w);
    return w;
}

Bytes ayiya_small() {  // 9-byte header: identity of one byte, no signature
    pb::AyiyaHeader h;
    h.identity_length = 0;
    h.signature_length = 0;
    return pb::ayiya(h);
}

struct EthCase {
    const char *name;
    Bytes frame;
    Want want;
    int64_t offset;     // ip6tun_packet_data_offset; kUntouched: not written
    bool mac_fed;       // the MAC area leads the digest
    Bytes middle;       // what the classifiers feed
    bool hash_fed;      // the host's outer flow hash ends it
    uint64_t mac_offset = kMacOffset;
};

std::vector<EthCase> eth_cases() {
    const char *client = "2001:0:4136:e378::1";
    const Bytes teredo_inner = v6(client, D, 59, {});
    const Want teredo_want = inner_decoded(client, D, 59, MECH_TEREDO);
    const Bytes teredo_fed = inner(client, D, 59);
    const Bytes ayiya_udp = ayiya_small() + kInner;  // 49 bytes
    const Want ayiya_want = inner_decoded(S, D, 59, MECH_AYIYA);
    const Bytes teredo_lookalike = v6(client, D, 59, pb::filler(8));  // 48 bytes

    return {
        {"13 bytes", cut(eth(0x0800) + kP41, 13), failed(), kUntouched, false, {}, false},
        {"802.3 length 1500", eth(0x05DC) + pb::filler(46), failed(), kUntouched, false, {}, false},
        {"ARP: MAC area written and fed, then refused", eth(0x0806) + pb::filler(28), failed(), kUntouched, true,
         {}, false},
        {"type 0x05DD is no length but unknown", eth(0x05DD) + pb::filler(46), failed(), kUntouched, true, {},
         false},
        {"IPv4 at byte 14", eth(0x0800) + kP41, kP41Want, 74, true, kP41Fed, true},
        {"no MAC area kept", eth(0x0800) + kP41, kP41Want, 74, false, kP41Fed, true, 0},
        {"802.1Q tag: IPv4 at 18", eth(0x8100) + tag(7, 0x0800) + kP41, kP41Want, 78, true, kP41Fed, true},
        {"802.1ad then 802.1Q then IPv6 at 22", eth(0x88A8) + tag(7, 0x8100) + tag(8, 0x86DD) +
             v6(S, D, 17, pb::udp(1, 2, {}), 77),
         outer(77), 22 + 48, true, {}, true},
        {"0x9100, 0x9200, 0x9300: IPv4 at 26", eth(0x9100) + tag(1, 0x9200) + tag(2, 0x9300) + tag(3, 0x0800) + kP41,
         kP41Want, 86, true, kP41Fed, true},
        {"tag with 3 bytes left", eth(0x8100) + Bytes{0x00, 0x07, 0x08}, failed(), kUntouched, true, {}, false},
        {"tag of an unknown type", eth(0x8100) + tag(7, 0x88CC) + kP41, failed(), kUntouched, true, {}, false},
        {"label 100, then 0x45: IPv4 at 18", eth(0x8847) + mpls(100, true) + kP41, kP41Want, 78, true, kP41Fed,
         true},
        {"label 0, label 100, then 0x60: IPv6 at 22", eth(0x8848) + mpls(0, false) + mpls(100, true) +
             v6(S, D, 59, {}, 66),
         outer(66), 62, true, {}, true},
        {"labels 100, 200: the stack ends after 100, nibble 0", eth(0x8847) + mpls(100, false) + mpls(200, true) + kP41,
         failed(), kUntouched, true, {}, false},
        {"label 524288 is followed by another entry", eth(0x8847) + mpls(524288, false) + mpls(100, true) + kP41,
         kP41Want, 82, true, kP41Fed, true},
        {"label 15 is followed by another, 16 ends the stack", eth(0x8847) + mpls(15, false) + mpls(16, false) + kP41,
         kP41Want, 82, true, kP41Fed, true},
        {"bottom-of-stack bit is not consulted", eth(0x8847) + mpls(3, true) + mpls(100, false) + kP41, kP41Want, 82,
         true, kP41Fed, true},
        {"label entry cut short", eth(0x8847) + Bytes{0x00, 0x06, 0x41}, failed(), kUntouched, true, {}, false},
        {"label stack ends the frame", eth(0x8847) + mpls(100, true), failed(), kUntouched, true, {}, false},
        {"tag, label, IPv4 at 22", eth(0x8100) + tag(5, 0x8847) + mpls(100, true) + kP41, kP41Want, 82, true,
         kP41Fed, true},
        {"host declines (version nibble 5)", eth(0x0800) + Bytes{0x55} + pb::filler(60), failed(), kUntouched, true,
         {}, false},
        {"outer IPv6 with IPv4 inside: no classifier", eth(0x86DD) + v6(S, D, 4, kP41, 12), outer(12), 54, true, {},
         true},
        {"40 bytes after the IPv4 header: no classifier", eth(0x0800) + ip4(41, cut(kInner, 40)), outer(), 34, true,
         {}, true},
        {"41 bytes after the IPv4 header: protocol 41", eth(0x0800) + ip4(41, v6(S, D, 59, {0x00})), kP41Want, 74,
         true, kP41Fed, true},
        {"IPv4 options: the payload after 24 bytes", eth(0x0800) + ip4(41, v6(S, D, 59, {0xEE}), 6), kP41Want, 78, true, kP41Fed,
         true},
        {"bytes after the packet count: protocol 41 refuses the surplus", eth(0x0800) + kP41 + pb::zeros(6),
         with(outer(), [](Want &w) { w.ip_version = 6; w.l4protocol = 59; }), 34, true, {}, true},
        {"UDP 53: Teredo still tried, 2001 wins", eth(0x0800) + ip4(17, pb::udp(53, 40000, v6(S, "2400::1", 59, {}))),
         inner_decoded(S, "2400::1", 59, MECH_TEREDO), 82, true, inner(S, "2400::1", 59), true},
        {"UDP 53, link-local inside: not Teredo, key over the hash alone",
         eth(0x0800) + ip4(17, pb::udp(40000, 53, v6("fe80::1", "ff02::2", 59, {}))),
         with(inner_decoded("fe80::1", "ff02::2", 59, 0), [](Want &w) { w.valid = 0; }), 82, false, {}, true},
        {"Teredo behind authentication and origin headers",
         eth(0x0800) + ip4(17, pb::udp(3544, 40000, pb::teredo_auth(2, 3) + pb::teredo_origin() + teredo_inner)),
         with(teredo_want, [](Want &w) { w.headers = 3; w.valid |= VALID_TEREDO_HEADERS; }), 42 + 18 + 8 + 40,
         true, teredo_fed, true},
        {"padding that reads as a nonce trailer", eth(0x0800) + ip4(17, pb::udp(3544, 40000, teredo_inner)) +
             Bytes{0x01, 0x00},
         with(teredo_want, [](Want &w) { w.trailers = 1; w.valid |= VALID_TEREDO_TRAILERS; }), 82, true, teredo_fed,
         true},
        {"zero padding after a Teredo packet: trailer type 0", eth(0x0800) + ip4(17, pb::udp(3544, 40000,
                                                                                             teredo_inner)) +
             pb::zeros(4),
         with(outer(), [](Want &w) { w.ip_version = 6; w.l4protocol = 59; }), 42, true, {}, true},
        {"UDP 5072, 48 bytes after UDP: neither AYIYA nor Teredo",
         eth(0x0800) + ip4(17, pb::udp(5072, 3544, teredo_lookalike)), outer(), 42, true, {}, true},
        {"UDP 5072, 49 bytes: AYIYA", eth(0x0800) + ip4(17, pb::udp(4000, 5072, ayiya_udp)), ayiya_want, 91, true,
         inner(S, D, 59), true},
        {"TCP 5072, 48 bytes after the TCP header: none",
         eth(0x0800) + ip4(6, pb::tcp(5072, 4000, 0x18, cut(ayiya_udp, 48))), outer(), 54, true, {}, true},
        {"TCP 5072, 49 bytes: AYIYA", eth(0x0800) + ip4(6, pb::tcp(4000, 5072, 0x18, ayiya_udp)), ayiya_want, 103,
         true, inner(S, D, 59), true},
        {"TCP 5072 with options: AYIYA after 32 bytes", eth(0x0800) + ip4(6, pb::tcp(4000, 5072, 0x18, ayiya_udp, 8)),
         ayiya_want, 115, true, inner(S, D, 59), true},
        {"TCP on other ports: none", eth(0x0800) + ip4(6, pb::tcp(3544, 80, 0x18, teredo_inner)), outer(), 54, true,
         {}, true},
        {"ICMP: none", eth(0x0800) + ip4(1, pb::icmp(8, 0, teredo_inner)), outer(), 42, true, {}, true},
        {"GRE: none", eth(0x0800) + ip4(47, pb::zeros(4) + teredo_inner), outer(), 34, true, {}, true},
    };
}

class ParseEth : public ::testing::Test {
protected:
    void SetUp() override { saved_ = zembrat_mac_offset; }
    void TearDown() override { zembrat_mac_offset = saved_; }

private:
    uint64_t saved_ = 0;
};

TEST_F(ParseEth, Table) {
    for (const EthCase &c : eth_cases()) {
        SCOPED_TRACE(c.name);
        zembrat_mac_offset = c.mac_offset;
        Frame frame(c.frame);
        // The hash the host gives this frame, asked of it the same way.
        HostRecord scratch;
        const uint64_t host_hash = record_process_packet(frame.data(), frame.size(), scratch.bytes);

        HostRecord record;
        reset_module(frame.data());
        EXPECT_EQ(parse_eth(frame.data(), frame.size(), record.bytes, record.tunnel()), c.want.result);
        expect_record(*record.tunnel(), c.want);
        EXPECT_EQ(ip6tun_packet_data_offset,
                  c.offset == kUntouched ? kOffsetUntouched : static_cast<uint32_t>(c.offset));
        Bytes fed = (c.mac_fed ? kMacArea : Bytes{}) + c.middle;
        if (c.hash_fed) {
            ASSERT_NE(host_hash, 0u);
            fed = fed + host_bytes(host_hash);
        }
        EXPECT_EQ(module_digest(), md5_of(fed));

        // The MAC area: source MAC first, written once the type is no length.
        const bool mac_expected = c.mac_offset != 0 && c.frame.size() >= 14 &&
                                  (c.frame[12] << 8 | c.frame[13]) > 0x05DC;
        const Bytes area(record.bytes + kMacOffset, record.bytes + kMacOffset + 12);
        EXPECT_EQ(hex(area.data(), 12), mac_expected ? hex(kMacArea.data(), 12) : std::string(24, '0'));
    }
}

}  // namespace
}  // namespace core_test
