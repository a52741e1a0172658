// parse_eth with the stand-in host: the framing walk, the MAC area, the
// dispatch to the classifiers with its thresholds, and the digest from the
// MAC area to the outer flow hash; then the same for Linux cooked captures
// and PPPoE sessions, which give a packet what Ethernet gives it.
#include <pcap/dlt.h>

#include <functional>

#include "host/services/packet_parser.h"
#include "tests/ip6tun/decoding/core_fixture.h"

namespace core_test {
namespace {

using pb::Bytes;
using pb::eth;
using pb::mpls;
using pb::pppoe;
using pb::sll;
using pb::sll2;
using pb::tag;

// The marks a fully read inner IPv6 header leaves in the valid word. Ports and TCP flags have
// marks of their own and are absent here, since the inner packets that use this value end at next
// header 59.
constexpr uint32_t kDecoded = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_HOP;
// Where the 12-byte MAC area starts in the host record, so it covers bytes 88 to 99. A test hands
// this value to the host through zembrat_mac_offset; 0 there means that no MAC area is kept.
constexpr uint64_t kMacOffset = 88;
// Lies outside the uint32_t range of the real offset, so it cannot collide with one; Table
// translates it to kOffsetUntouched before comparing.
constexpr int64_t kUntouched = -1;
// Differs from the inner hop limit of 21, so a parser that mixed up the outer and inner header
// would show up in the comparison.
constexpr uint8_t kTtl = 99;
constexpr const char *S = "2001:db8::1";
constexpr const char *D = "2001:db8::2";

const uint32_t kA = pb::ip4("198.51.100.1");
const uint32_t kB = pb::ip4("203.0.113.9");
// Source first, the reverse of the order on the wire, where an Ethernet header begins with the
// destination.
const Bytes kMacArea = Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) + Bytes(pb::kDstMac.begin(), pb::kDstMac.end());
// A cooked header's 6-byte sender address, and no destination.
const Bytes kCookedMacArea = Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) + pb::zeros(6);
// PPP protocol numbers, which do behind a PPPoE header what EtherTypes 0x0800 and 0x86DD do behind
// an Ethernet one.
constexpr uint16_t kPppIpv4 = 0x0021, kPppIpv6 = 0x0057;

// With ihl_words at 5 the header takes 20 bytes; 6 makes it 24 and moves the payload by 4, which
// the options row relies on.
Bytes ip4(uint8_t protocol, const Bytes &payload, uint8_t ihl_words = 5) {
    return pb::ipv4(kA, kB, protocol, payload, {.ttl = kTtl, .ihl_words = ihl_words});
}
// The default hop limit of 21 is the one inner_decoded expects. Rows that pass another value (77,
// 66 or 12) use the packet as the outer header, where that value must come back as ttl_hop.
Bytes v6(const char *s, const char *d, uint8_t next_header, const Bytes &payload, uint8_t hop = 21) {
    return pb::ipv6(pb::ip6(s), pb::ip6(d), next_header, payload, {.hop_limit = hop});
}
// A bare 40-byte header: next header 59 means that nothing follows, so no ports or flags can enter
// the expected record or key.
const Bytes kInner = v6(S, D, 59, {});
// 41 bytes after the IPv4 header, one past the least that is classified; 6in4.
const Bytes kP41 = ip4(41, v6(S, D, 59, {0xEE}));

// The result when the host takes the packet but no classifier claims it: the outer TTL or hop
// limit is recorded and no inner field is marked valid.
Want outer(uint8_t ttl = kTtl) {
    Want w;
    w.valid = VALID_TTL_HOP;
    w.ttl_hop = ttl;
    return w;
}
// A refused frame returns 1, and the other fields keep Want's defaults, so expect_record also
// checks that a refusal left nothing in the tunnel block.
Want failed() {
    Want w;
    w.result = 1;
    return w;
}
// Builds on outer(), because the outer TTL is recorded whether or not a tunnel is found. The hop
// limit is fixed at 21, so the inner packet of a row must be built with v6's default.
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
// Protocol 41 feeds its valid word after the inner fields, while the Teredo and AYIYA rows expect
// inner() alone. The word is a literal, so giving these VALID_ flags other numbers would show up
// here as a changed digest.
const Bytes kP41Fed = inner(S, D, 59) + valid_word(0x308B);
template <typename F>
Want with(Want w, F f) {
    // w is a copy, so a row can adjust a shared expectation such as teredo_want without changing
    // it for the rows after it. Some rows use this for a late refusal, which leaves ip_version and
    // l4protocol written but not marked valid.
    f(w);
    return w;
}

Bytes ayiya_small() {  // 9-byte header: identity of one byte, no signature
    pb::AyiyaHeader h;
    // The length is an exponent of two: 0 stands for 1 byte, so the header takes 8 fixed bytes and
    // 1 of identity, 9 in all.
    h.identity_length = 0;
    h.signature_length = 0;
    return pb::ayiya(h);
}

// Rows fill this by position, so the order of the members matters, and a row that needs a link
// type must also spell out mac_offset. The expected digest is the MAC area if mac_fed, then
// middle, then the host's hash if hash_fed.
struct EthCase {
    const char *name;
    Bytes frame;
    Want want;
    int64_t offset;     // ip6tun_packet_data_offset; kUntouched: not written
    // Not the same as the area being written: for the link-local packet on UDP 53 the area stands
    // in the record, yet the verdict against Teredo drops it from the digest.
    bool mac_fed;       // the MAC area leads the digest
    Bytes middle;       // what the classifiers feed
    bool hash_fed;      // the host's outer flow hash ends it
    uint64_t mac_offset = kMacOffset;
    int link_type = DLT_EN10MB;
    // Rows whose area is neither fed nor written may leave the default, because Table then reads
    // nothing from it.
    Bytes mac_area = kMacArea;  // what the area holds once written
};

// Whether the MAC area is written: once the link header is read and its
// type field is no length. The cooked headers keep it at 14 (v1) and 0 (v2).
bool mac_area_written(const EthCase &c) {
    const Bytes &f = c.frame;
    // Reads a big-endian 16-bit field. A field past the end of the frame gives 0, which falls in
    // the range of lengths and so counts as not written.
    auto type_at = [&f](size_t at) { return f.size() >= at + 2 ? (f[at] << 8 | f[at + 1]) : 0; };
    // 0x05DC is 1500, the largest 802.3 length: a field of 0x05DC leaves the area unwritten, while
    // 0x05DD already counts as a type.
    if (c.link_type == DLT_LINUX_SLL) return f.size() >= 16 && type_at(14) > 0x05DC;
    // The size check is needed although the type sits at byte 0: an SLL2 header cut to 19 bytes
    // still shows a readable 0x0800, but the header is incomplete and no area is written.
    if (c.link_type == DLT_LINUX_SLL2) return f.size() >= 20 && type_at(0) > 0x05DC;
    return f.size() >= 14 && type_at(12) > 0x05DC;
}

std::vector<EthCase> eth_cases() {
    // Lies in 2001::/32, the Teredo prefix, so the inner packet passes as a Teredo client's.
    const char *client = "2001:0:4136:e378::1";
    const Bytes teredo_inner = v6(client, D, 59, {});
    const Want teredo_want = inner_decoded(client, D, 59, MECH_TEREDO);
    const Bytes teredo_fed = inner(client, D, 59);
    // The 9-byte header and the 40 bytes of kInner make 49 bytes, the least that is tried as
    // AYIYA; the TCP row that cuts it to 48 falls just below.
    const Bytes ayiya_udp = ayiya_small() + kInner;  // 49 bytes
    const Want ayiya_want = inner_decoded(S, D, 59, MECH_AYIYA);
    // Would do as a Teredo payload by its addresses, but it is sent on port 5072 with 48 bytes,
    // one too few for AYIYA. The row shows that such a packet is not passed on to the Teredo
    // classifier.
    const Bytes teredo_lookalike = v6(client, D, 59, pb::filler(8));  // 48 bytes

    // Offsets are sums of the headers in front of the payload. Where a tunnel is decoded, the
    // inner header counts too: 6in4 gives 14 + 20 + 40 = 74, Teredo 14 + 20 + 8 + 40 = 82, AYIYA
    // over UDP 14 + 20 + 8 + 9 + 40 = 91. A tag or label adds 4 and a PPPoE header 8. Where no
    // classifier accepts, the offset is the host's own and stops after the outer headers: 34 for
    // GRE, 42 for UDP, 54 for TCP without options.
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

        // PPPoE sessions, where a tag stack ends: 6 bytes and the PPP protocol.
        {"PPPoE: IPv4 at 22", eth(0x8864) + pppoe(kPppIpv4, kP41), kP41Want, 82, true, kP41Fed, true},
        {"802.1Q then PPPoE: IPv4 at 26", eth(0x8100) + tag(4, 0x8864) + pppoe(kPppIpv4, kP41), kP41Want, 86, true,
         kP41Fed, true},
        {"PPPoE IPv6: no classifier", eth(0x8864) + pppoe(kPppIpv6, v6(S, D, 17, pb::udp(1, 2, {}), 77)), outer(77),
         22 + 48, true, {}, true},
        {"padding after the PPPoE payload is no trailer",
         eth(0x8864) + pppoe(kPppIpv4, ip4(17, pb::udp(3544, 40000, teredo_inner))) + Bytes{0x01, 0x00}, teredo_want,
         90, true, teredo_fed, true},
        {"PPPoE discovery: MAC area fed, then refused", eth(0x8863) + pppoe(kPppIpv4, kP41, {.code = 0x09}),
         failed(), kUntouched, true, {}, false},
        {"PPPoE LCP", eth(0x8864) + pppoe(0xC021, pb::filler(20)), failed(), kUntouched, true, {}, false},
        {"PPPoE version 2", eth(0x8864) + pppoe(kPppIpv4, kP41, {.version_type = 0x21}), failed(), kUntouched, true,
         {}, false},
        {"PPPoE length 1", eth(0x8864) + pppoe(kPppIpv4, kP41, {.length = 1}), failed(), kUntouched, true, {}, false},
        {"PPPoE header cut short", eth(0x8864) + Bytes{0x11, 0x00, 0x0b, 0x0e, 0x00}, failed(), kUntouched, true, {},
         false},

        // Linux cooked captures: the protocol plays the EtherType.
        {"SLL: IPv4 at 16", sll(0x0800) + kP41, kP41Want, 76, true, kP41Fed, true, kMacOffset, DLT_LINUX_SLL,
         kCookedMacArea},
        {"SLL2, 802.1Q, PPPoE: IPv4 at 32", sll2(0x8100) + tag(4, 0x8864) + pppoe(kPppIpv4, kP41), kP41Want, 92, true,
         kP41Fed, true, kMacOffset, DLT_LINUX_SLL2, kCookedMacArea},
        {"SLL2 IPv6: no classifier", sll2(0x86DD) + v6(S, D, 4, kP41, 12), outer(12), 60, true, {}, true, kMacOffset,
         DLT_LINUX_SLL2, kCookedMacArea},
        {"SLL with an 8-byte address: no source MAC", sll(0x0800, {.address = pb::filler(8)}) + kP41, kP41Want, 76,
         true, kP41Fed, true, kMacOffset, DLT_LINUX_SLL, pb::zeros(12)},
        {"SLL, no MAC area kept", sll(0x0800) + kP41, kP41Want, 76, false, kP41Fed, true, 0, DLT_LINUX_SLL},
        {"SLL protocol 4 (802.2): refused before the MAC area", sll(0x0004) + kP41, failed(), kUntouched, false, {},
         false, kMacOffset, DLT_LINUX_SLL},
        {"SLL ARP: MAC area fed, then refused", sll(0x0806) + pb::filler(28), failed(), kUntouched, true, {}, false,
         kMacOffset, DLT_LINUX_SLL, kCookedMacArea},
        {"SLL2 cut inside its header", cut(sll2(0x0800), 19), failed(), kUntouched, false, {}, false, kMacOffset,
         DLT_LINUX_SLL2},
    };
}

// The MAC offset and the host's link type are global to the process, so a test that changes them
// would affect the next one; the fixture puts both back.
class ParseEth : public ::testing::Test {
protected:
    void SetUp() override { saved_ = zembrat_mac_offset; }
    // Runs even after a failed ASSERT has left the test body early, so a broken row cannot leave a
    // cooked link type behind.
    void TearDown() override {
        zembrat_mac_offset = saved_;
        record_link_type(DLT_EN10MB);
    }

private:
    uint64_t saved_ = 0;
};

// Each row is parsed once by the host alone, to learn its hash, and once through the plug-in; then
// the tunnel block, the payload offset, the digest and the MAC area are compared.
TEST_F(ParseEth, Table) {
    for (const EthCase &c : eth_cases()) {
        SCOPED_TRACE(c.name);
        // Must be set before either parse, since the offset decides whether and where the MAC area
        // is written.
        zembrat_mac_offset = c.mac_offset;
        // The host's parser reads the frames as the plug-in does.
        ASSERT_EQ(record_link_type(c.link_type), 0);
        Frame frame(c.frame);
        // The hash the host gives this frame, asked of it the same way.
        HostRecord scratch;
        // Uses a scratch record so that nothing the host writes here can make the record under
        // test look right.
        const uint64_t host_hash = record_process_packet(frame.data(), frame.size(), scratch.bytes);

        HostRecord record;
        // Comes after the host was asked and right before the parse, so that the digest and the
        // offset hold what this one frame produced. Without it a refused frame would show the
        // offset of the row before.
        reset_module(frame.data());
        // Ethernet rows go through parse_eth and the cooked ones through parse_link with their
        // link type. The test further down sends Ethernet through parse_link as well.
        if (c.link_type == DLT_EN10MB)
            EXPECT_EQ(parse_eth(frame.data(), frame.size(), record.bytes, record.tunnel()), c.want.result);
        else
            EXPECT_EQ(parse_link(frame.data(), frame.size(), c.link_type, record.bytes, record.tunnel()),
                      c.want.result);
        // Checked for refused frames too, where Want's defaults are expected.
        expect_record(*record.tunnel(), c.want);
        EXPECT_EQ(ip6tun_packet_data_offset,
                  c.offset == kUntouched ? kOffsetUntouched : static_cast<uint32_t>(c.offset));
        // A frame refused after its link header was read has just the MAC area in the digest; one
        // refused earlier has nothing, and its digest is the MD5 of no bytes.
        Bytes fed = (c.mac_fed ? c.mac_area : Bytes{}) + c.middle;
        if (c.hash_fed) {
            // A hash of 0 is how the host declines a frame. Stopping here tells a badly built row
            // from a fault in the digest.
            ASSERT_NE(host_hash, 0u);
            fed = fed + host_bytes(host_hash);
        }
        EXPECT_EQ(module_digest(), md5_of(fed));

        // The MAC area: source MAC first, written once the type is no length.
        const bool mac_expected = c.mac_offset != 0 && mac_area_written(c);
        // Read at the fixed offset even when the row keeps no MAC area, to show that those 12
        // bytes then stay zero.
        const Bytes area(record.bytes + kMacOffset, record.bytes + kMacOffset + 12);
        // The 24 zero digits are 12 zero bytes in hex, which relies on HostRecord starting out
        // zeroed.
        EXPECT_EQ(hex(area.data(), 12), mac_expected ? hex(c.mac_area.data(), 12) : std::string(24, '0'));
    }
}

// One packet behind each framing gives what it gives behind a bare Ethernet
// header: the host's fields, the tunnel block, the payload offset (moved by
// the framing's length) and every key part after the MAC area; the MAC area
// is the Ethernet header's, or a cooked header's sender and zeros.
TEST_F(ParseEth, PppoeAndCookedFramesGiveWhatEthernetGives) {
    const char *client = "2001:0:4136:e378::1";
    // One packet for each outcome of the dispatch: the three mechanisms, the verdict against
    // Teredo, and outer IPv4 and IPv6 that no classifier claims. The names matter, as the loop
    // below looks for one of them.
    const std::vector<std::pair<const char *, Bytes>> packets{
        {"6in4", ip4(41, v6(S, D, 6, pb::tcp(1000, 80, 0x12, pb::filler(4))))},
        {"Teredo", ip4(17, pb::udp(3544, 40000, pb::teredo_origin() + v6(client, D, 17, pb::udp(7, 9, {}))))},
        {"AYIYA", ip4(17, pb::udp(4000, 5072, ayiya_small() + kInner))},
        {"UDP judged not Teredo", ip4(17, pb::udp(40000, 53, v6("fe80::1", "ff02::2", 59, {})))},
        {"plain TCP", ip4(6, pb::tcp(1, 2, 0x02, {}))},
        {"outer IPv6", v6(S, D, 41, kInner, 9)},
    };
    using Framing = std::function<Bytes(uint16_t ether_type, uint16_t ppp_protocol, const Bytes &packet)>;
    // One kind of framing. The frame function is given both type numbers and uses the one its
    // innermost header carries: the EtherType after a tag or a cooked header, the PPP protocol
    // after PPPoE.
    struct Way {
        const char *name;
        int link_type;
        Framing frame;
        // For example 14 + 4 + 4 + 8 = 30 for two tags and PPPoE, and 20 + 8 = 28 for SLL2 and
        // PPPoE.
        size_t header;  // bytes before the IP header
        Bytes mac_area;
    };
    const std::vector<Way> ways{
        {"802.1Q", DLT_EN10MB, [](uint16_t t, uint16_t, const Bytes &p) { return eth(0x8100) + tag(3, t) + p; }, 18,
         kMacArea},
        {"PPPoE", DLT_EN10MB, [](uint16_t, uint16_t ppp, const Bytes &p) { return eth(0x8864) + pppoe(ppp, p); }, 22,
         kMacArea},
        {"802.1ad, 802.1Q, PPPoE", DLT_EN10MB,
         [](uint16_t, uint16_t ppp, const Bytes &p) {
             return eth(0x88A8) + tag(1, 0x8100) + tag(2, 0x8864) + pppoe(ppp, p);
         },
         30, kMacArea},
        {"SLL", DLT_LINUX_SLL, [](uint16_t t, uint16_t, const Bytes &p) { return sll(t) + p; }, 16, kCookedMacArea},
        {"SLL, PPPoE", DLT_LINUX_SLL, [](uint16_t, uint16_t ppp, const Bytes &p) { return sll(0x8864) + pppoe(ppp, p); },
         24, kCookedMacArea},
        {"SLL2, 802.1Q", DLT_LINUX_SLL2, [](uint16_t t, uint16_t, const Bytes &p) { return sll2(0x8100) + tag(3, t) + p; },
         24, kCookedMacArea},
        {"SLL2 sent, PPPoE", DLT_LINUX_SLL2,
         [](uint16_t, uint16_t ppp, const Bytes &p) { return sll2(0x8864, {.packet_type = 4}) + pppoe(ppp, p); }, 28,
         kCookedMacArea},
    };
    // Copies of everything a parse leaves behind. The MAC area stands apart because it is the one
    // part of the record that may differ between framings.
    struct Parse {
        int result;
        Bytes record;  // the host's part without the MAC area, then the tunnel block
        Bytes mac_area;
        uint32_t offset;
        Bytes key;  // the key parts' bytes, in their order
    };
    // Copies its results out before returning, since the offset and the key parts are module
    // globals that the next call resets.
    auto parse = [](const Bytes &bytes, int link_type) {
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(record_link_type(link_type), 0);
        Frame frame(bytes);
        HostRecord record;
        reset_module(frame.data());
        Parse p;
        p.result = parse_link(frame.data(), frame.size(), link_type, record.bytes, record.tunnel());
        // Joins bytes 0 to 87 with those from 100 to the end, leaving out the 12 bytes of the MAC
        // area.
        p.record = Bytes(record.bytes, record.bytes + kMacOffset) +
                   Bytes(record.bytes + kMacOffset + 12, record.bytes + kRecordSize);
        p.mac_area = Bytes(record.bytes + kMacOffset, record.bytes + kMacOffset + 12);
        p.offset = ip6tun_packet_data_offset;
        FlowKeyBuffer buffer;
        // serialise_flow_key fills the buffer and returns the length used. Both arguments are
        // evaluated before Bytes starts to copy, so the bytes are in place by then.
        p.key = Bytes(buffer.bytes, buffer.bytes + serialise_flow_key(ip6tun_key_parts, buffer));
        return p;
    };
    zembrat_mac_offset = kMacOffset;
    for (const auto &[what, packet] : packets) {
        SCOPED_TRACE(what);
        // The version nibble of the packet itself picks the type numbers, so a new entry in
        // packets needs no extra field.
        const bool v6_outer = (packet[0] >> 4) == 6;
        const uint16_t ether_type = v6_outer ? 0x86DD : 0x0800;
        const uint16_t ppp_protocol = v6_outer ? kPppIpv6 : kPppIpv4;
        const Parse ethernet = parse(eth(ether_type) + packet, DLT_EN10MB);
        // Must hold before anything is compared: if the reference failed, a framing that failed in
        // the same way would match it.
        ASSERT_EQ(ethernet.result, 0);
        // For this packet the MAC area is discarded and the key is the outer hash alone. The test
        // goes by the entry's name, so renaming the entry in packets means changing it here too.
        const bool mac_in_key = std::string(what) != "UDP judged not Teredo";
        // The size is tested first, so begin() + 12 is not formed for a shorter key such as the
        // 8-byte hash alone.
        ASSERT_EQ(ethernet.key.size() >= 12 && Bytes(ethernet.key.begin(), ethernet.key.begin() + 12) == kMacArea,
                  mac_in_key);
        for (const Way &way : ways) {
            SCOPED_TRACE(way.name);
            const Parse got = parse(way.frame(ether_type, ppp_protocol, packet), way.link_type);
            EXPECT_EQ(got.result, 0);
            EXPECT_EQ(hex(got.record.data(), got.record.size()), hex(ethernet.record.data(), ethernet.record.size()));
            EXPECT_EQ(got.mac_area, way.mac_area);
            // Swaps the 14-byte Ethernet header for the framing's. The Teredo packet has its
            // payload at 14 + 20 + 8 + 8 + 40 + 8 = 98 behind Ethernet and at 98 - 14 + 22 = 106
            // behind PPPoE.
            EXPECT_EQ(got.offset, ethernet.offset - 14 + way.header);
            Bytes want_key = ethernet.key;
            // The MAC area leads the key and is 12 bytes long in both forms, so it can be
            // overwritten in place; the rest of the key must match byte for byte.
            if (mac_in_key) std::copy(way.mac_area.begin(), way.mac_area.end(), want_key.begin());
            EXPECT_EQ(hex(got.key.data(), got.key.size()), hex(want_key.data(), want_key.size()));
        }
    }
}

}  // namespace
}  // namespace core_test
