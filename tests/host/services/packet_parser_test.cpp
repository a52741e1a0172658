// The host parser over a table of framings (Ethernet and Linux cooked link
// headers, tags, labels, PPPoE sessions), truncation at every byte, and the
// layout it writes.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <cstring>
#include <optional>
#include <vector>

#include "host/services/flow_record.h"
#include "host/services/packet_parser.h"
#include "plugin_api/plugin_api.h"
#include "tools/packet_builder.h"

using namespace pb;

namespace {

// The host's documented flow hash over version, protocol, ports
// (big-endian) and the two addresses in 16-byte slots: the 38 bytes, padded
// to 40, as five little-endian words, each mixed in with a multiply and a
// fold, then a final multiply and fold.
uint64_t expected_hash(uint8_t version, uint8_t protocol, uint16_t sport, uint16_t dport,
                       const Bytes &src, const Bytes &dst) {
    // Ports go in high byte first, so 1234 (0x04D2) gives 0x04, 0xD2. The order of these six bytes
    // is part of the hash, and moving one changes every expected value.
    Bytes key{version, protocol, uint8_t(sport >> 8), uint8_t(sport), uint8_t(dport >> 8),
              uint8_t(dport)};
    Bytes s = src, d = dst;
    // An IPv4 address takes the first 4 bytes of its slot and leaves 12 zeros after it; an IPv6
    // address fills the slot. Both versions therefore give a key of 6 + 16 + 16 = 38 bytes.
    s.resize(16, 0);
    d.resize(16, 0);
    key = key + s + d;
    // Two zero bytes complete the fifth word; without them the loop below would read past the end
    // of the key.
    key.resize(40, 0);
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t w = 0; w < 5; ++w) {
        uint64_t v = 0;
        // Built by shifts, so the word is the same on a machine of either byte order. For the IPv4
        // UDP case the first word covers 04 11 04 D2 00 35 C0 00 and becomes 0x00C03500D2041104.
        for (size_t i = 0; i < 8; ++i) v |= uint64_t(key[8 * w + i]) << (8 * i);
        h = (h ^ v) * 0xff51afd7ed558ccdULL;
        // A multiply carries changes only towards the high bits, and this fold brings them back
        // into the low half before the next word is mixed in. The arithmetic is unsigned, so
        // overflow simply wraps at 64 bits.
        h ^= h >> 32;
    }
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    // 0 becomes 2 and 1 becomes 3. A taken frame can then not hash to 0, the value by which the
    // tests below recognise a declined one.
    return h < 2 ? h + 2 : h;
}

Bytes v4(const char *a) { return be32(ip4(a)); }
Bytes v6(const char *a) {
    Ip6 x = ip6(a);
    return Bytes(x.begin(), x.end());
}

// What a taken frame must yield. ICMP and ICMPv6 have no ports: sport is 0 and dport holds type *
// 256 + code, so an echo request (8/0) gives 0x0800. src and dst are 4 bytes for IPv4 and 16 for
// IPv6.
struct Expect {
    uint8_t version;
    uint8_t protocol;
    uint16_t sport, dport;
    Bytes src, dst;
    // Counted from the first byte of the frame to the byte after the transport header, or after
    // the IP header when no transport header is read.
    uint32_t payload_offset;
};

// The source comes first here, the reverse of the wire, where an Ethernet frame starts with the
// destination.
const Bytes kEthernetMacs = Bytes(kSrcMac.begin(), kSrcMac.end()) + Bytes(kDstMac.begin(), kDstMac.end());
// A cooked header names the sender alone: its 6-byte address, no destination.
const Bytes kCookedMacs = Bytes(kSrcMac.begin(), kSrcMac.end()) + zeros(6);

// One row of the framing table. The defaults make a row an Ethernet one, so the cooked rows name
// their link type, and those that are taken name their MAC area too. macs is not compared when the
// frame is declined.
struct Case {
    const char *name;
    Bytes frame;
    std::optional<Expect> expect;  // nullopt: declined
    int link_type = DLT_EN10MB;    // as the input announced it
    Bytes macs = kEthernetMacs;    // the MAC area of a taken frame
};

const uint32_t A = ip4("192.0.2.1"), B = ip4("198.51.100.7");
// The two addresses differ in their last words as well as in the middle, so a swap of source and
// destination or of words within an address shows.
const Ip6 S6 = ip6("2001:db8::1"), D6 = ip6("2001:db8:ffff::2:3");

std::vector<Case> cases() {
    Bytes udp4 = ipv4(A, B, 17, udp(1234, 53, filler(5)));
    Bytes tcp4 = ipv4(A, B, 6, tcp(40000, 443, 0x02, filler(3)));
    Bytes udp6 = ipv6(S6, D6, 17, udp(5000, 6000, filler(4)));
    // The offset of 0 in these three is a placeholder: the same packet sits behind different link
    // headers, and each row sets its own offset through at().
    Expect e_udp4{4, 17, 1234, 53, v4("192.0.2.1"), v4("198.51.100.7"), 0};
    Expect e_tcp4{4, 6, 40000, 443, v4("192.0.2.1"), v4("198.51.100.7"), 0};
    Expect e_udp6{6, 17, 5000, 6000, v6("2001:db8::1"), v6("2001:db8:ffff::2:3"), 0};
    // Takes its Expect by value, so a row gets a changed copy and the shared one keeps its 0.
    auto at = [](Expect e, uint32_t off) { e.payload_offset = off; return e; };
    // Seven 32-bit words make a 28-byte header, so the ports lie at 14 + 28. A parser that assumed
    // 20 bytes would read them out of the options.
    Bytes ip4_options = ipv4(A, B, 17, udp(7, 9, {}), {.ihl_words = 7});
    Bytes bad_ihl = udp4;
    bad_ihl[0] = 0x44;  // IHL 4: shorter than the fixed header
    Bytes later_fragment = udp4;
    // A zero here also clears the more-fragments flag, so this is the last piece of a packet,
    // starting at byte 16 * 8 = 128. It is still taken, with protocol 17, both ports 0 and the
    // payload right behind the IP header.
    later_fragment[6] = 0x00;
    later_fragment[7] = 0x10;  // fragment offset 16 (x8 bytes): no UDP header here
    Bytes v6_in_v4_type = udp6;  // IPv6 bytes behind the IPv4 type
    // A data offset of 4 words claims a 16-byte TCP header, less than the fixed 20 bytes.
    Bytes tcp_short_offset = ipv4(A, B, 6, tcp(1, 2, 0, {}, 4));
    Bytes tcp_options_cut = ipv4(A, B, 6, tcp(1, 2, 0, {}, 8));
    // The data offset of 8 asks for 32 bytes and one of them is now gone. The fixed 20 bytes with
    // the ports are all there, yet the frame must be declined.
    tcp_options_cut.resize(tcp_options_cut.size() - 1);
    // The extension header names UDP (17) as the next one, and its length of 0 means 8 bytes in
    // all. UDP then starts at 14 + 40 + 8, and the payload at 14 + 48 + 8 = 70.
    Bytes hop_by_hop = ipv6(S6, D6, 0, Bytes{17, 0, 0, 0, 0, 0, 0, 0} + udp(5000, 6000, {}));
    constexpr int kSll = DLT_LINUX_SLL, kSll2 = DLT_LINUX_SLL2;
    // Session data is the PPP frame: its protocol and the IP packet.
    const uint16_t kPppIp4 = 0x0021, kPppIp6 = 0x0057, kLcp = 0xC021;
    Bytes sll_cut = sll(0x0800);
    // The cooked header is 16 bytes long, so this one lacks the last byte of its protocol field.
    sll_cut.resize(15);

    // The sums give the link part first, then IP and transport. Ethernet is 14 bytes, a tag or
    // label 4, PPPoE with its protocol 8, and the cooked headers 16 and 20; IPv4 with UDP is 28
    // and IPv6 with UDP 48. So "802.1Q then pppoe" with TCP is 14 + 4 + 8 = 26, then 20 + 20 = 40.
    // An expectation of {} is an empty optional: declined.
    return {
        {"ipv4 udp", eth(0x0800) + udp4, at(e_udp4, 14 + 20 + 8)},
        {"ipv4 tcp", eth(0x0800) + tcp4, at(e_tcp4, 14 + 20 + 20)},
        {"ipv4 header options honoured", eth(0x0800) + ip4_options,
         Expect{4, 17, 7, 9, v4("192.0.2.1"), v4("198.51.100.7"), 14 + 28 + 8}},
        {"ipv6 udp", eth(0x86DD) + udp6, at(e_udp6, 14 + 40 + 8)},
        {"ipv6 hop-by-hop then udp", eth(0x86DD) + hop_by_hop,
         Expect{6, 17, 5000, 6000, v6("2001:db8::1"), v6("2001:db8:ffff::2:3"), 14 + 48 + 8}},
        {"icmp type and code in the destination port", eth(0x0800) + ipv4(A, B, 1, icmp(8, 0, filler(4))),
         Expect{4, 1, 0, 0x0800, v4("192.0.2.1"), v4("198.51.100.7"), 14 + 20 + 8}},
        {"icmpv6", eth(0x86DD) + ipv6(S6, D6, 58, icmp(128, 0, filler(4))),
         Expect{6, 58, 0, 128 << 8, v6("2001:db8::1"), v6("2001:db8:ffff::2:3"), 14 + 40 + 8}},
        {"sctp", eth(0x0800) + ipv4(A, B, 132, sctp(2905, 2906, {})),
         Expect{4, 132, 2905, 2906, v4("192.0.2.1"), v4("198.51.100.7"), 14 + 20 + 12}},
        {"other protocol: no ports", eth(0x0800) + ipv4(A, B, 47, filler(8)),
         Expect{4, 47, 0, 0, v4("192.0.2.1"), v4("198.51.100.7"), 14 + 20}},
        {"later fragment: no ports", eth(0x0800) + later_fragment,
         Expect{4, 17, 0, 0, v4("192.0.2.1"), v4("198.51.100.7"), 14 + 20}},
        {"802.1Q", eth(0x8100) + tag(10, 0x0800) + udp4, at(e_udp4, 18 + 28)},
        {"802.1ad then 802.1Q then ipv6", eth(0x88A8) + tag(1, 0x8100) + tag(2, 0x86DD) + udp6,
         at(e_udp6, 22 + 48)},
        {"0x9100 tag", eth(0x9100) + tag(3, 0x0800) + udp4, at(e_udp4, 18 + 28)},
        {"0x9200 tag", eth(0x9200) + tag(3, 0x0800) + udp4, at(e_udp4, 18 + 28)},
        {"0x9300 tag", eth(0x9300) + tag(3, 0x0800) + udp4, at(e_udp4, 18 + 28)},
        {"mpls label 100 then ipv4", eth(0x8847) + mpls(100, true) + udp4, at(e_udp4, 18 + 28)},
        {"mpls multicast type", eth(0x8848) + mpls(100, true) + udp4, at(e_udp4, 18 + 28)},
        {"mpls label 0 continues, label 100 ends, ipv6", eth(0x8847) + mpls(0, false) + mpls(100, true) + udp6,
         at(e_udp6, 22 + 48)},
        {"mpls label 524288 continues", eth(0x8847) + mpls(524288, false) + mpls(100, true) + udp4,
         at(e_udp4, 22 + 28)},
        // Label 100 ends the stack whatever its bottom bit says; the next
        // byte is the second entry's first (0x00): nibble 0.
        {"mpls labels 100, 200: declined", eth(0x8847) + mpls(100, false) + mpls(200, true) + udp4, {}},
        {"mpls label 16 ends the stack", eth(0x8847) + mpls(16, false) + udp4, at(e_udp4, 18 + 28)},
        {"vlan then mpls", eth(0x8100) + tag(5, 0x8847) + mpls(29, true) + udp4, at(e_udp4, 22 + 28)},
        {"mpls stack ending in the frame end", eth(0x8847) + mpls(100, true), {}},
        {"mpls entry cut short", eth(0x8847) + Bytes{0, 0, 0}, {}},
        {"vlan tag cut short", eth(0x8100) + Bytes{0, 1, 8}, {}},
        {"arp", eth(0x0806) + filler(28), {}},
        {"802.3 length 1500", eth(0x05DC) + filler(40), {}},
        {"802.3 length 46", eth(46) + udp4, {}},
        {"13-byte frame", Bytes(13, 0), {}},
        {"ipv4 with a bad ihl", eth(0x0800) + bad_ihl, {}},
        {"ipv4 type, ipv6 header", eth(0x0800) + v6_in_v4_type, {}},
        {"tcp data offset below 5", eth(0x0800) + tcp_short_offset, {}},
        {"tcp options cut short", eth(0x0800) + tcp_options_cut, {}},
        {"ipv6 with a version of 4", eth(0x86DD) + ipv6(S6, D6, 17, udp(1, 2, {}), {.version = 4}), {}},

        // PPPoE sessions: a 6-byte header and the PPP protocol before the IP header.
        {"pppoe ipv4", eth(0x8864) + pppoe(kPppIp4, udp4), at(e_udp4, 22 + 28)},
        {"pppoe ipv6", eth(0x8864) + pppoe(kPppIp6, udp6), at(e_udp6, 22 + 48)},
        {"802.1Q then pppoe", eth(0x8100) + tag(4, 0x8864) + pppoe(kPppIp4, tcp4), at(e_tcp4, 26 + 40)},
        {"qinq then pppoe ipv6", eth(0x88A8) + tag(1, 0x8100) + tag(2, 0x8864) + pppoe(kPppIp6, udp6),
         at(e_udp6, 30 + 48)},
        {"pppoe length past the capture: cut by the snapshot length",
         eth(0x8864) + pppoe(kPppIp4, udp4, {.length = 1400}), at(e_udp4, 22 + 28)},
        {"pppoe discovery (0x8863)", eth(0x8863) + pppoe(kPppIp4, udp4, {.code = 0x09}), {}},
        {"pppoe lcp", eth(0x8864) + pppoe(kLcp, filler(20)), {}},
        {"pppoe ppp protocol mpls", eth(0x8864) + pppoe(0x0281, mpls(100, true) + udp4), {}},
        {"pppoe version 2", eth(0x8864) + pppoe(kPppIp4, udp4, {.version_type = 0x21}), {}},
        {"pppoe type 2", eth(0x8864) + pppoe(kPppIp4, udp4, {.version_type = 0x12}), {}},
        {"pppoe code of a discovery packet", eth(0x8864) + pppoe(kPppIp4, udp4, {.code = 0x65}), {}},
        {"pppoe length 1: no room for the protocol", eth(0x8864) + pppoe(kPppIp4, udp4, {.length = 1}), {}},
        // The length ends the packet: the udp header lies past it.
        {"pppoe length ends inside the ipv4 header", eth(0x8864) + pppoe(kPppIp4, udp4, {.length = 2 + 24}), {}},
        {"pppoe header cut short", eth(0x8864) + Bytes{0x11, 0x00, 0x0b, 0x0e, 0x00}, {}},
        {"pppoe protocol cut short", eth(0x8864) + Bytes{0x11, 0x00, 0x0b, 0x0e, 0x00, 0x30, 0x00}, {}},
        {"mpls then pppoe: only ip ends a stack", eth(0x8847) + mpls(100, true) + pppoe(kPppIp4, udp4), {}},

        // Linux cooked captures: the protocol plays the EtherType.
        {"sll ipv4", sll(0x0800) + udp4, at(e_udp4, 16 + 28), kSll, kCookedMacs},
        {"sll2 ipv6", sll2(0x86DD) + udp6, at(e_udp6, 20 + 48), kSll2, kCookedMacs},
        {"sll 802.1Q", sll(0x8100) + tag(7, 0x0800) + udp4, at(e_udp4, 20 + 28), kSll, kCookedMacs},
        {"sll2 802.1Q then pppoe", sll2(0x8100) + tag(7, 0x8864) + pppoe(kPppIp4, udp4), at(e_udp4, 32 + 28), kSll2,
         kCookedMacs},
        {"sll mpls", sll(0x8847) + mpls(29, true) + udp4, at(e_udp4, 20 + 28), kSll, kCookedMacs},
        {"sll 8-byte address: no source mac", sll(0x0800, {.address = filler(8)}) + udp4, at(e_udp4, 16 + 28), kSll,
         zeros(12)},
        {"sll2 no address (a tun device)", sll2(0x86DD, {.arphrd = 0xFFFE, .address = {}}) + udp6,
         at(e_udp6, 20 + 48), kSll2, zeros(12)},
        {"sll address length 6 past its slot's bytes", sll(0x0800, {.address = filler(4), .address_length = 6}) + udp4,
         at(e_udp4, 16 + 28), kSll, filler(4) + zeros(8)},
        {"sll protocol 4 (802.2 llc)", sll(0x0004) + filler(40), {}, kSll},
        {"sll arp", sll(0x0806) + filler(28), {}, kSll},
        {"sll 15 bytes", sll_cut, {}, kSll},
        {"sll2 header alone", sll2(0x0800), {}, kSll2},
        {"ethernet frame read as sll2", eth(0x0800) + udp4, {}, kSll2},
    };
}

// The MAC offset and the link type are global to the parser and outlive a test, so the fixture
// puts them back. The record is filled with 0xAB, which makes a byte the parser did not write
// recognisable.
struct ParserTest : ::testing::Test {
    uint8_t record[host::kBaseSize];
    // The link type is not set here: a test that announces none relies on Ethernet being the
    // parser's initial type or the one TearDown left.
    void SetUp() override {
        zembrat_mac_offset = host::kDefaultMacOffset;
        std::memset(record, 0xAB, sizeof record);
    }
    void TearDown() override {
        zembrat_mac_offset = host::kDefaultMacOffset;
        // Without this, a test ending on a cooked type would make the next one read its Ethernet
        // frames as cooked.
        record_link_type(DLT_EN10MB);
    }
};

TEST_F(ParserTest, FramingTable) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        // The parser keeps the announced type from frame to frame, so each row announces its own,
        // Ethernet included.
        ASSERT_EQ(record_link_type(c.link_type), 0);
        // Filled again for each row: the bytes of an earlier taken frame would otherwise fail the
        // untouched check of a declined one.
        std::memset(record, 0xAB, sizeof record);
        // An exact-size copy, so a sanitizer build catches any read past the end.
        std::vector<uint8_t> frame(c.frame);
        uint64_t h = record_process_packet(frame.data(), uint32_t(frame.size()), record);
        // The offset starts at a value no row expects, so the 0 checked for a declined frame must
        // have been written by get_packet_data. That call reports on the last frame parsed and has
        // to follow it directly.
        uint32_t length = 0, offset = 0xFFFF;
        get_packet_data(&length, &offset);
        // Declining has three visible signs: a hash of 0, a payload offset of 0 and a record
        // without a single write. A parser that stored fields before it had checked all headers
        // would fail the third.
        if (!c.expect) {
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(offset, 0u);
            for (uint8_t b : record) ASSERT_EQ(b, 0xAB) << "a declined frame wrote the record";
            continue;
        }
        const Expect &e = *c.expect;
        // Computed from the expected values and not from the record, so a wrong field in the
        // record cannot hide a wrong hash.
        EXPECT_EQ(h, expected_hash(e.version, e.protocol, e.sport, e.dport, e.src, e.dst));
        EXPECT_EQ(offset, e.payload_offset);
        EXPECT_EQ(host::record_field<uint8_t>(record, FR_IP_VERSION), e.version);
        EXPECT_EQ(host::record_field<uint8_t>(record, FR_PROTOCOL), e.protocol);
        EXPECT_EQ(host::record_field<uint16_t>(record, FR_SRC_PORT), e.sport);
        EXPECT_EQ(host::record_field<uint16_t>(record, FR_DST_PORT), e.dport);
        // Every IPv4 row goes from A to B, so the addresses are fixed here; a row with other
        // addresses needs this comparison to use e.src and e.dst. The record holds them as
        // integers, while Expect has bytes for the hash.
        if (e.version == 4) {
            EXPECT_EQ(host::record_field<uint32_t>(record, FR_SRC_IP), ip4("192.0.2.1"));
            EXPECT_EQ(host::record_field<uint32_t>(record, FR_DST_IP4), ip4("198.51.100.7"));
        } else {
            // The record keeps IPv6 addresses in its own word order, so they are turned back into
            // network order before the comparison.
            uint8_t src[16], dst[16];
            host::ip6_from_record(record, FR_SRC_IP, src);
            host::ip6_from_record(record, FR_DST_IP6, dst);
            EXPECT_EQ(Bytes(src, src + 16), e.src);
            EXPECT_EQ(Bytes(dst, dst + 16), e.dst);
        }
        // Source MAC first, then destination.
        EXPECT_EQ(Bytes(record + host::kDefaultMacOffset, record + host::kDefaultMacOffset + 12), c.macs);
        // Fields the parser does not own stay as they were.
        EXPECT_EQ(host::record_field<uint64_t>(record, FR_TIME_FIRST), 0xABABABABABABABABull);
        EXPECT_EQ(host::record_field<uint32_t>(record, FR_PACKETS), 0xABABABABu);
    }
}

// The bytes counted are the IP length fields, not the captured length, and
// the flags those of an outer TCP header. The record starts filled with 0xAB
// each time, so a field left unwritten shows.
TEST_F(ParserTest, OctetsAndTcpFlags) {
    // octets is worked out from the IP header: 20 + 8 + 5 = 33 for the first row, 40 + 8 + 4 = 52
    // for plain IPv6 UDP. Link headers and tags are not part of it.
    struct OctetCase {
        const char *name;
        Bytes frame;
        size_t keep;  // bytes captured (snapshot length); 0: the whole frame
        uint64_t octets;
        uint8_t tcp_flags;
        int link_type = DLT_EN10MB;
    };
    // The frame holds 14 + 28 + 18 = 60 bytes; the 4-byte check sequence that makes it 64 is not
    // among them. The count stays at the 28 of the total length field.
    Bytes padded = eth(0x0800) + ipv4(A, B, 17, udp(1, 2, {})) + Bytes(18, 0);  // to 64 bytes
    // With a total length of 0 the header gives no size, and the captured bytes from the IP header
    // on are counted: 20 + 20 + 100 = 140.
    Bytes tso = ipv4(A, B, 6, tcp(1, 2, 0x18, filler(100)), {.total_length = 0});
    // Next header 59 means nothing follows, so here a payload length of 0 is a real length and
    // gives 40. The jumbogram below has the same 0 but a hop-by-hop header, and there the captured
    // 40 + 8 + 28 = 76 bytes count.
    Bytes v6_padded = eth(0x86DD) + ipv6(S6, D6, 59, {}) + Bytes(6, 0);
    Bytes jumbo = ipv6(S6, D6, 0, Bytes{17, 0, 0xC2, 4, 0, 0, 0, 0} + udp(1, 2, filler(20)),
                       {.payload_length = 0});
    // The byte at the place of the flags is 0x02, so a parser that ignored the fragment offset
    // would report a SYN where 0 is expected.
    Bytes tcp_fragment = ipv4(A, B, 6, tcp(1, 2, 0x02, {}));
    tcp_fragment[7] = 0x10;  // fragment offset 16: the TCP bytes are not a header
    const std::vector<OctetCase> cases{
        {"ipv4 udp", eth(0x0800) + ipv4(A, B, 17, udp(1, 2, filler(5))), 0, 33, 0},
        {"ipv4 cut by the snapshot length", eth(0x0800) + ipv4(A, B, 17, udp(1, 2, filler(1400))), 14 + 28 + 10,
         1428, 0},
        {"ethernet padding not counted", padded, 0, 28, 0},
        {"ipv4 tcp syn", eth(0x0800) + ipv4(A, B, 6, tcp(1, 2, 0x02, {})), 0, 40, 0x02},
        {"ipv4 tcp cut in its payload", eth(0x0800) + ipv4(A, B, 6, tcp(1, 2, 0x18, filler(1000))), 14 + 40 + 1,
         1040, 0x18},
        {"ipv4 total length 0 (offload): the captured bytes", eth(0x0800) + tso, 0, 140, 0x18},
        {"ipv6 udp", eth(0x86DD) + ipv6(S6, D6, 17, udp(1, 2, filler(4))), 0, 52, 0},
        {"ipv6 cut by the snapshot length", eth(0x86DD) + ipv6(S6, D6, 17, udp(1, 2, filler(1000))), 14 + 48,
         1048, 0},
        {"ipv6 tcp, all eight flags", eth(0x86DD) + ipv6(S6, D6, 6, tcp(1, 2, 0xFF, {})), 0, 60, 0xFF},
        {"ipv6 empty payload, padding not counted", v6_padded, 0, 40, 0},
        {"ipv6 jumbogram: the captured bytes", eth(0x86DD) + jumbo, 0, 76, 0},
        {"vlan ipv4 tcp ecn flags", eth(0x8100) + tag(7, 0x0800) + ipv4(A, B, 6, tcp(1, 2, 0xC2, {})), 0, 40, 0xC2},
        {"icmp: no flags", eth(0x0800) + ipv4(A, B, 1, icmp(8, 0, filler(4))), 0, 28, 0},
        {"later tcp fragment: no flags", eth(0x0800) + tcp_fragment, 0, 40, 0},
        // The PPPoE length ends the packet: the padding after it is not captured bytes of it.
        {"pppoe, offload: the captured bytes up to the pppoe length", eth(0x8864) + pppoe(0x0021, tso) + Bytes(20, 0),
         0, 140, 0x18},
        {"pppoe cut by the snapshot length", eth(0x8864) + pppoe(0x0021, ipv4(A, B, 17, udp(1, 2, filler(1400)))),
         22 + 28 + 10, 1428, 0},
        {"sll2, offload: the captured bytes", sll2(0x0800) + tso, 0, 140, 0x18, DLT_LINUX_SLL2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(record_link_type(c.link_type), 0);
        std::memset(record, 0xAB, sizeof record);
        // A cut row keeps all its headers and loses only payload: 14 + 28 + 10 leaves 10 of 1400
        // payload bytes. The frame is still taken and counts 20 + 8 + 1400 = 1428.
        std::vector<uint8_t> frame(c.frame.begin(), c.frame.begin() + (c.keep ? c.keep : c.frame.size()));
        ASSERT_NE(record_process_packet(frame.data(), uint32_t(frame.size()), record), 0u);
        EXPECT_EQ(host::record_field<uint64_t>(record, host::kOctetsOffset), c.octets);
        // For packets without a TCP header the parser has to store a 0 itself; leaving the field
        // alone would show as 0xAB.
        EXPECT_EQ(host::record_field<uint8_t>(record, host::kTcpFlagsOffset), c.tcp_flags);
    }
}

// Every proper prefix of a frame that ends right after its transport header
// is declined; the whole frame is taken.
TEST_F(ParserTest, TruncationAtEveryByteIsDeclined) {
    struct Whole {
        const char *name;
        Bytes frame;
        int link_type = DLT_EN10MB;
    };
    // None of these frames may carry payload, since a prefix that lost only payload would rightly
    // be taken. The 4 filler bytes of the ICMP frame belong to its 8-byte header, and a data
    // offset of 7 makes the TCP header 28 bytes.
    const std::vector<Whole> frames{
        {"vlan ipv4 tcp", eth(0x8100) + tag(1, 0x0800) + ipv4(A, B, 6, tcp(1, 2, 0, {}))},
        {"mpls ipv4 udp", eth(0x8847) + mpls(0, false) + mpls(77, true) + ipv4(A, B, 17, udp(1, 2, {}))},
        {"ipv4 options icmp", eth(0x0800) + ipv4(A, B, 1, icmp(0, 0, filler(4)), {.ihl_words = 6})},
        {"qinq ipv6 sctp", eth(0x88A8) + tag(1, 0x8100) + tag(2, 0x86DD) + ipv6(S6, D6, 132, sctp(1, 2, {}))},
        {"ipv6 tcp options", eth(0x86DD) + ipv6(S6, D6, 6, tcp(1, 2, 0, {}, 7))},
        {"vlan pppoe ipv4 udp", eth(0x8100) + tag(4, 0x8864) + pppoe(0x0021, ipv4(A, B, 17, udp(1, 2, {})))},
        {"sll ipv4 tcp", sll(0x0800) + ipv4(A, B, 6, tcp(1, 2, 0, {})), DLT_LINUX_SLL},
        {"sll2 pppoe ipv6 udp", sll2(0x8864) + pppoe(0x0057, ipv6(S6, D6, 17, udp(1, 2, {}))), DLT_LINUX_SLL2},
    };
    for (const auto &[name, whole, link_type] : frames) {
        SCOPED_TRACE(name);
        ASSERT_EQ(record_link_type(link_type), 0);
        // The first frame has 14 + 4 + 20 + 20 = 58 bytes, so lengths 0 to 57 are tried. At 0 the
        // vector is empty and its data() may be null: the length has to be checked before the
        // first read.
        for (size_t n = 0; n < whole.size(); ++n) {
            std::vector<uint8_t> prefix(whole.begin(), whole.begin() + n);
            EXPECT_EQ(record_process_packet(prefix.data(), uint32_t(n), record), 0u) << "length " << n;
        }
        // Shows that the declines above came from the missing bytes and not from a frame the
        // parser would refuse anyway.
        std::vector<uint8_t> copy(whole);
        EXPECT_NE(record_process_packet(copy.data(), uint32_t(copy.size()), record), 0u);
        uint32_t length = 0, offset = 0;
        get_packet_data(&length, &offset);
        EXPECT_EQ(offset, whole.size()) << "payload starts at the frame end";
    }
}

// Pins the stored layout with literal values, where the framing table goes through ip6_from_record
// and would not notice if the parser and that helper changed together.
TEST_F(ParserTest, Ipv6WordsHoldTheLastAddressBytesFirst) {
    Bytes frame = eth(0x86DD) + ipv6(S6, D6, 17, udp(1, 2, {}));
    ASSERT_NE(record_process_packet(frame.data(), uint32_t(frame.size()), record), 0u);
    // 2001:db8::1 ends in 00 00 00 01; 2001:0db8 starts it.
    EXPECT_EQ(host::record_field<uint32_t>(record, FR_SRC_IP), 0x00000001u);
    EXPECT_EQ(host::record_field<uint32_t>(record, FR_SRC_IP + 12), 0x20010db8u);
    // The last four bytes, 00 02 00 03, read as one big-endian number: the words are stored in
    // reverse order, but the bytes within a word keep their significance.
    EXPECT_EQ(host::record_field<uint32_t>(record, FR_DST_IP6), 0x00020003u);
    EXPECT_EQ(host::record_field<uint32_t>(record, FR_DST_IP6 + 12), 0x20010db8u);
}

TEST_F(ParserTest, MacOffsetZeroLeavesTheMacAreaAlone) {
    // An offset of 0 means no MAC addresses are stored; it is not taken as a position in the
    // record. The frame is parsed and hashed as usual.
    zembrat_mac_offset = 0;
    Bytes frame = eth(0x0800) + ipv4(A, B, 17, udp(1, 2, {}));
    ASSERT_NE(record_process_packet(frame.data(), uint32_t(frame.size()), record), 0u);
    // Looks at the place the addresses have by default, which must still hold the fill from SetUp.
    for (size_t i = host::kDefaultMacOffset; i < host::kDefaultMacOffset + FR_MAC_AREA_SIZE; ++i)
        EXPECT_EQ(record[i], 0xAB);
}

// A flow is one direction of a conversation: swapping addresses and ports gives another hash, as
// does a change of the protocol byte alone. The other frames differ from the first only in link
// framing or payload, and must land in the same flow.
TEST_F(ParserTest, DirectionsAndPortsGiveDistinctHashes) {
    Bytes ab = eth(0x0800) + ipv4(A, B, 17, udp(1, 2, {}));
    Bytes ba = eth(0x0800) + ipv4(B, A, 17, udp(2, 1, {}));
    Bytes tcp_ab = eth(0x0800) + ipv4(A, B, 6, tcp(1, 2, 0, {}));
    Bytes vlan_ab = eth(0x8100) + tag(9, 0x0800) + ipv4(A, B, 17, udp(1, 2, filler(9)));
    Bytes pppoe_ab = eth(0x8864) + pppoe(0x0021, ipv4(A, B, 17, udp(1, 2, {})));
    Bytes sll_ab = sll(0x0800) + ipv4(A, B, 17, udp(1, 2, {}));
    uint64_t h_ab = record_process_packet(ab.data(), uint32_t(ab.size()), record);
    uint64_t h_ba = record_process_packet(ba.data(), uint32_t(ba.size()), record);
    uint64_t h_tcp = record_process_packet(tcp_ab.data(), uint32_t(tcp_ab.size()), record);
    uint64_t h_vlan = record_process_packet(vlan_ab.data(), uint32_t(vlan_ab.size()), record);
    uint64_t h_pppoe = record_process_packet(pppoe_ab.data(), uint32_t(pppoe_ab.size()), record);
    // Announced only now, because the five frames before it are Ethernet and have to be parsed
    // first.
    ASSERT_EQ(record_link_type(DLT_LINUX_SLL), 0);
    uint64_t h_sll = record_process_packet(sll_ab.data(), uint32_t(sll_ab.size()), record);
    EXPECT_NE(h_ab, h_ba);
    EXPECT_NE(h_ab, h_tcp);
    EXPECT_EQ(h_ab, h_vlan) << "framing and payload are not part of the flow";
    EXPECT_EQ(h_ab, h_pppoe);
    EXPECT_EQ(h_ab, h_sll);
}

// The input names the link type of its frames; one the parser does not
// read is refused, and the parser goes on with the one it had.
TEST_F(ParserTest, LinkTypeAnnouncedByTheInput) {
    Bytes eth_frame = eth(0x0800) + ipv4(A, B, 17, udp(1, 2, {}));
    Bytes sll_frame = sll(0x0800) + ipv4(A, B, 17, udp(1, 2, {}));
    EXPECT_NE(record_process_packet(eth_frame.data(), uint32_t(eth_frame.size()), record), 0u)
        << "Ethernet before any is announced";
    // Read as Ethernet, the type would be bytes 12 and 13. In a cooked header these are the end of
    // the 8-byte address slot, behind the 6-byte address, and the protocol comes at 14 and 15.
    EXPECT_EQ(record_process_packet(sll_frame.data(), uint32_t(sll_frame.size()), record), 0u);
    // The refusals are tried from the cooked type and not from Ethernet, so a parser that fell
    // back to its default on a refusal would be caught.
    ASSERT_EQ(record_link_type(DLT_LINUX_SLL), 0);
    // Three real link types the parser does not read, then a negative number and the largest int,
    // which must be refused like any unknown type.
    for (int refused : {DLT_RAW, DLT_IEEE802_11, DLT_NULL, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(record_link_type(refused), 0);
        EXPECT_NE(record_process_packet(sll_frame.data(), uint32_t(sll_frame.size()), record), 0u);
        // The counterpart of the check before it: as a cooked header, this frame has its first
        // IPv4 byte, 0x45, where the protocol begins, so it is declined while the cooked type
        // stays in force.
        EXPECT_EQ(record_process_packet(eth_frame.data(), uint32_t(eth_frame.size()), record), 0u);
    }
    // A refusal does not lock the parser: a type it reads is accepted afterwards and applies from
    // the next frame on.
    ASSERT_EQ(record_link_type(DLT_EN10MB), 0);
    EXPECT_NE(record_process_packet(eth_frame.data(), uint32_t(eth_frame.size()), record), 0u);
}

}  // namespace
