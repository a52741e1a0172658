// plugin_input_get_flow over capture files: the flow key (computed here from
// the digest contributions each packet should make), the record of a packet
// that yields no flow, and plugin_input_get_flow_packet.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>
#include <pcap/dlt.h>

#include "input_fixture.h"
#include "host/services/packet_parser.h"
#include "ip6tun/decoding/packet_state.h"

namespace input_test {
namespace {

using pb::Bytes;
using pb::ip4;
using pb::ip6;

// Gives the 16 address bytes in network order, as they stand in the packet.
Bytes addr(const char *text) {
    pb::Ip6 a = ip6(text);
    return Bytes(a.begin(), a.end());
}
// 16 + 16 + 1 = 33 bytes, the part of the key that every decoded tunnel packet contributes here.
Bytes inner_fields(const char *src, const char *dst, uint8_t next_header) {
    return addr(src) + addr(dst) + Bytes{next_header};
}
// Ports enter the digest big-endian, as on the wire, unlike the values that go through host_bytes.
Bytes ports(uint16_t src, uint16_t dst) { return pb::be16(src) + pb::be16(dst); }
template <typename T>
Bytes host_bytes(T v) {
    // Copies the value in the machine's own byte order, which is how the valid word and the outer
    // hash are fed.
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// The MAC area as the host record keeps it: source MAC, then destination MAC.
Bytes mac_area(const Bytes &frame) {
    // Swaps the two halves of the wire order, where the destination comes first. The frame must
    // have at least 12 bytes.
    return Bytes(frame.begin() + 6, frame.begin() + 12) + Bytes(frame.begin(), frame.begin() + 6);
}

// The host's own flow hash of the outer packet.
uint64_t outer_hash(const Bytes &frame) {
    // The record is thrown away and just the hash is kept. The host reads the frame by the link
    // type last set with record_link_type, so that must fit the frame.
    Record scratch;
    return record_process_packet(frame.data(), uint32_t(frame.size()), scratch.bytes);
}

// MD5 over the contributions, halves folded, bit 63 set.
uint64_t key_of(const Bytes &fed) {
    // Reads the two 8-byte halves of the digest as little-endian numbers: the loop starts at byte
    // 7, so d[0] and d[8] end up lowest, whatever the machine's own order.
    uint8_t d[16];
    MD5(fed.data(), fed.size(), d);
    uint64_t a = 0, b = 0;
    for (int i = 7; i >= 0; --i) {
        a = a << 8 | d[i];
        b = b << 8 | d[8 + i];
    }
    // With bit 63 set a key cannot be mistaken for 1, the return value for no flow: halves that
    // fold to 1 give 0x8000000000000001.
    return (a ^ b) | (uint64_t{1} << 63);
}

// Inner UDP from a client in the Teredo prefix to the Teredo port 3544. The inner payload starts
// at 14 + 20 + 8 + 40 + 8 = 90.
Bytes teredo_udp(uint16_t inner_src_port) {
    return pb::eth(0x0800) +
           pb::ipv4(ip4("81.2.69.142"), ip4("193.0.6.139"), 17,
                    pb::udp(40001, 3544,
                            pb::ipv6(ip6("2001:0:4136:e378::1"), ip6("2001:db8::2"), 17,
                                     pb::udp(inner_src_port, 2000, pb::filler(8)))));
}
// The flags and the payload size are parameters so that a test can change what must not affect the
// key, and the inner source port so that it can change what must.
Bytes proto41_tcp(uint16_t inner_src_port, uint8_t flags, size_t payload) {
    return pb::eth(0x0800) +
           pb::ipv4(ip4("80.249.208.1"), ip4("193.0.6.139"), 41,
                    pb::ipv6(ip6("2001:db8::1"), ip6("2001:db8::2"), 6,
                             pb::tcp(inner_src_port, 80, flags, pb::filler(payload))));
}
// Uses the default AYIYA header, signature settings included, around an ICMPv6 echo request, which
// has no ports to feed.
Bytes ayiya_icmp() {
    return pb::eth(0x0800) +
           pb::ipv4(ip4("200.160.0.8"), ip4("62.40.96.1"), 17,
                    pb::udp(5072, 5072,
                            pb::ayiya({}) + pb::ipv6(ip6("2001:610::1"), ip6("2001:200::1"), 58,
                                                     pb::icmp(128, 0, pb::filler(8)))));
}
// Holds a well-formed inner IPv6 packet, but neither inner address begins with 2001 and the UDP
// ports are neither 3544 nor 5072. The classifier therefore looks inside and decides against
// Teredo.
Bytes not_teredo() {
    return pb::eth(0x0800) +
           pb::ipv4(ip4("147.32.0.1"), ip4("130.225.0.1"), 17,
                    pb::udp(5353, 9999,
                            pb::ipv6(ip6("2400::1"), ip6("2a00::1"), 17,
                                     pb::udp(1, 2, pb::filler(8)))));
}
Bytes outer_ipv6() {
    return pb::eth(0x86DD) +
           pb::ipv6(ip6("2001:db8::7"), ip6("2001:db8::8"), 6, pb::tcp(1, 2, 0x10, {}));
}
Bytes plain_tcp() {
    return pb::eth(0x0800) +
           pb::ipv4(ip4("147.32.0.1"), ip4("8.8.8.8"), 6, pb::tcp(50123, 443, 0x02, {}));
}

// proto 41 over IPv4 with inner TCP: every bit that comes with it.
constexpr uint32_t kValidProto41Tcp = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_PORT |
                                      VALID_TCP_FLAGS | VALID_MECHANISM | VALID_TTL_HOP | VALID_HOP;
// The word itself is fed to the digest, so giving one of these flags another number would change
// the keys of protocol 41 flows.
static_assert(kValidProto41Tcp == 0x30BB);

// A frame and what it should add to the digest; the MAC area and the outer hash are worked out
// from the frame in the tests.
struct KeyCase {
    const char *what;
    Bytes frame;
    Bytes inner;      // what the classifiers feed between the MAC area and the outer hash
    bool mac = true;  // the MAC area is fed (the non-Teredo verdict discards it)
};

// The second entry must stay the protocol 41 packet with ports: KeysFollowTheDigestContributions
// picks it by index to check the largest digest input.
std::vector<KeyCase> key_cases() {
    return {
        {"Teredo, inner UDP: addresses, next header, ports", teredo_udp(1000),
         inner_fields("2001:0:4136:e378::1", "2001:db8::2", 17) + ports(1000, 2000)},
        {"proto 41, inner TCP: ... and the valid word", proto41_tcp(5000, 0x02, 0),
         inner_fields("2001:db8::1", "2001:db8::2", 6) + ports(5000, 80) +
             host_bytes(kValidProto41Tcp)},
        {"AYIYA, inner ICMPv6: no ports", ayiya_icmp(),
         inner_fields("2001:610::1", "2001:200::1", 58)},
        {"outer IPv6: MAC area and outer hash", outer_ipv6(), {}},
        {"plain IPv4 TCP: MAC area and outer hash", plain_tcp(), {}},
        {"UDP judged not Teredo: outer hash alone", not_teredo(), {}, false},
    };
}

class GetFlowTest : public ::testing::Test {
protected:
    // The MAC offset and the link type are global to the process, so they go back to their
    // defaults for the test that follows.
    void TearDown() override {
        zembrat_mac_offset = host::kDefaultMacOffset;
        record_link_type(DLT_EN10MB);
    }

    // Writes the frames to a new capture and starts the plug-in on it. extra is appended to the
    // file parameter as it stands, so it must begin with a comma, as in ",id=70000".
    TunnelInputContext *open_file(const std::vector<Bytes> &frames, const char *extra = "",
                                  int link_type = DLT_EN10MB) {
        // The counter gives every capture of a test its own name, so a second one does not
        // overwrite a file that an earlier context may still be reading.
        const std::string path = dir_.file("flows-" + std::to_string(files_++) + ".pcap");
        write_frames(path, frames, link_type);
        InitResult r = run_init(("pcap_file=" + path + extra).c_str(), kTunnelOffset);
        // A failure is reported here but does not stop the test, so callers assert that the
        // context is not null before using it.
        EXPECT_EQ(r.error, "");
        return r.context;
    }
    TempDir dir_;
    int files_ = 0;
};

TEST_F(GetFlowTest, KeysFollowTheDigestContributions) {
    for (bool with_macs : {true, false}) {
        // Set before the capture is opened and before the host is asked for hashes, so every step
        // of a pass sees the same setting.
        zembrat_mac_offset = with_macs ? host::kDefaultMacOffset : 0;
        std::vector<KeyCase> cases = key_cases();
        std::vector<Bytes> frames;
        // The capture holds the frames in the order of cases. Each plugin_input_get_flow call
        // takes the next one, so the loop below must go through cases in that order, one call for
        // each.
        for (const auto &c : cases) frames.push_back(c.frame);
        TunnelInputContext *context = open_file(frames);
        ASSERT_NE(context, nullptr);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_macs ? "" : ", MAC offset 0"));
            // Builds the expected digest input from the frame, without the plug-in: the MAC area
            // if it counts, the inner fields, then the outer hash.
            const Bytes fed = (c.mac && with_macs ? mac_area(c.frame) : Bytes{}) + c.inner +
                              host_bytes(outer_hash(c.frame));
            Record record;
            const uint64_t key = plugin_input_get_flow(context, record.bytes);
            EXPECT_EQ(key, key_of(fed));
            EXPECT_GE(key, uint64_t{1} << 63);
            // Proto 41 with inner ports is the longest series: it fills the buffer.
            EXPECT_LE(fed.size(), kDigestMost);
            // The sum is 12 for the MAC area, 33 for addresses and next header, 4 for ports, 4 for
            // the valid word and 8 for the hash: 61 bytes. A further contribution would need a
            // larger kDigestMost.
            if (with_macs && c.frame == cases[1].frame) {
                EXPECT_EQ(fed.size(), kDigestMost);
            }
        }
    }
}

// A cooked capture: the source's link type reaches the walk and the host's
// parser. Its MAC area is the sender's address and zeros; the rest of the
// key is what the frame gives behind Ethernet.
TEST_F(GetFlowTest, CookedCapturesKeyedAsTheirEthernetFrames) {
    const Bytes cooked_macs = Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) + pb::zeros(6);
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        std::vector<KeyCase> cases = key_cases();
        std::vector<Bytes> frames;
        // Each Ethernet frame gets a cooked header in place of its own, so that the expected keys
        // can still be worked out from the Ethernet form.
        for (const auto &c : cases) frames.push_back(pb::cooked_from_ethernet(c.frame, version));
        TunnelInputContext *context =
            open_file(frames, "", version == 1 ? DLT_LINUX_SLL : DLT_LINUX_SLL2);
        ASSERT_NE(context, nullptr);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // Asked of the host as Ethernet, so the hash is the Ethernet frame's.
            ASSERT_EQ(record_link_type(DLT_EN10MB), 0);
            const uint64_t hash = outer_hash(c.frame);
            // Has to be switched back before plugin_input_get_flow, because the host's parser
            // would otherwise read the cooked frame as Ethernet.
            ASSERT_EQ(record_link_type(version == 1 ? DLT_LINUX_SLL : DLT_LINUX_SLL2), 0);
            const Bytes fed = (c.mac ? cooked_macs : Bytes{}) + c.inner + host_bytes(hash);
            Record record;
            // The hash in fed is that of the Ethernet frame, so a match also shows that the host's
            // outer hash does not depend on the framing.
            EXPECT_EQ(plugin_input_get_flow(context, record.bytes), key_of(fed));
            EXPECT_EQ(Bytes(record.bytes + host::kDefaultMacOffset, record.bytes + host::kDefaultMacOffset + 12),
                      cooked_macs);
        }
    }
}

TEST_F(GetFlowTest, OneFlowOneKeyAndInnerFlowsApart) {
    // Two packets of one inner flow (flags and payload differ, neither is in
    // the key), then another inner flow in the same outer flow.
    TunnelInputContext *context = open_file(
        {proto41_tcp(5000, 0x02, 0), proto41_tcp(5000, 0x18, 30), proto41_tcp(5001, 0x02, 0)});
    ASSERT_NE(context, nullptr);
    Record r1, r2, r3;
    const uint64_t k1 = plugin_input_get_flow(context, r1.bytes);
    const uint64_t k2 = plugin_input_get_flow(context, r2.bytes);
    const uint64_t k3 = plugin_input_get_flow(context, r3.bytes);
    // Holds although the valid word is part of the key: it says that TCP flags are present, not
    // which ones, so 0x02 and 0x18 give the same word.
    EXPECT_EQ(k1, k2);
    EXPECT_NE(k1, k3);
    // Rules out the outer hash as the reason why k3 differs, which leaves the inner source port.
    EXPECT_EQ(outer_hash(proto41_tcp(5000, 0x02, 0)), outer_hash(proto41_tcp(5001, 0x02, 0)))
        << "the host sees one outer flow";
}

TEST_F(GetFlowTest, PacketAfterAKeyAndAfterNoFlow) {
    const Bytes teredo = teredo_udp(1000);
    const Bytes arp = pb::eth(0x0806, pb::kDstMac, pb::kSrcMac) + pb::filler(28);
    // The frames are read in this order: a tunnel packet, one without a flow, and a plain packet.
    // The id is chosen too large for the 16-bit interface field.
    TunnelInputContext *context = open_file({teredo, arp, plain_tcp()}, ",id=70000");
    ASSERT_NE(context, nullptr);

    Record record;
    ASSERT_NE(plugin_input_get_flow(context, record.bytes), 1u);
    // Starting values that are wrong for this packet, so outputs left unwritten would be noticed.
    uint32_t length = 7, offset = 7;
    const uint8_t *packet = plugin_input_get_flow_packet(context, &length, &offset);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(length, teredo.size());
    EXPECT_EQ(Bytes(packet, packet + length), teredo);
    EXPECT_EQ(offset, 14u + 20 + 8 + 40 + 8) << "the inner UDP payload";
    EXPECT_EQ(record.get<uint64_t>(FR_TIME_FIRST), 10250000000u);
    EXPECT_EQ(record.get<uint64_t>(FR_TIME_LAST), 10250000000u);
    EXPECT_EQ(record.get<uint32_t>(FR_PACKETS), 1u);
    // The field keeps the low 16 bits of the id: 70000 - 65536 = 4464.
    EXPECT_EQ(record.get<uint16_t>(FR_INTERFACE_ID), 4464);

    // ARP: no flow, yet the record is stamped and the MAC area written.
    Record arp_record;
    EXPECT_EQ(plugin_input_get_flow(context, arp_record.bytes), 1u);
    EXPECT_EQ(plugin_input_get_flow_packet(context, &length, &offset), nullptr);
    // Both outputs still hold the Teredo packet's values at this point, so the zeros show that the
    // call clears them when there is no packet to give.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(offset, 0u);
    // One second after the first packet in nanoseconds, so the stamp comes from the ARP packet's
    // own capture time.
    EXPECT_EQ(arp_record.get<uint64_t>(FR_TIME_FIRST), 11250000000u);
    EXPECT_EQ(arp_record.get<uint64_t>(FR_TIME_LAST), 11250000000u);
    EXPECT_EQ(arp_record.get<uint32_t>(FR_PACKETS), 1u);
    EXPECT_EQ(arp_record.get<uint16_t>(FR_INTERFACE_ID), 4464);
    EXPECT_EQ(Bytes(arp_record.bytes + host::kDefaultMacOffset,
                    arp_record.bytes + host::kDefaultMacOffset + 12),
              mac_area(arp));
    const TunnelRecord zero{};
    EXPECT_EQ(std::memcmp(&arp_record.tunnel(), &zero, sizeof zero), 0);

    // Outer IPv4 without a tunnel: the host's payload offset.
    ASSERT_NE(plugin_input_get_flow(context, record.bytes), 1u);
    EXPECT_NE(plugin_input_get_flow_packet(context, &length, &offset), nullptr);
    // Ends after the outer TCP header, 54. The same context gave 90 for the Teredo packet, so an
    // offset kept from a tunnel would be caught here.
    EXPECT_EQ(offset, 14u + 20 + 20);
}

TEST_F(GetFlowTest, FramesTheHostDoesNotTakeGiveOne) {
    // Each frame stops at a different step: before the Ethernet header is complete, at a length
    // field, in the host's parser because 10 bytes cannot hold a TCP header, and inside a tag that
    // needs 4 bytes.
    const std::vector<Bytes> frames = {
        pb::Bytes(13, 0x08),                                  // shorter than an Ethernet header
        pb::eth(0x05DC) + pb::filler(40),                     // 802.3 length field
        pb::eth(0x0800) + pb::ipv4(ip4("1.2.3.4"), ip4("5.6.7.8"), 6, pb::filler(10)),  // TCP cut
        pb::eth(0x8100) + pb::filler(3),                      // tag cut short
    };
    TunnelInputContext *context = open_file(frames);
    ASSERT_NE(context, nullptr);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        Record record;
        record.tunnel().valid = 0xFFFF;  // must be zeroed before the read
        EXPECT_EQ(plugin_input_get_flow(context, record.bytes), 1u);
        const TunnelRecord zero{};
        EXPECT_EQ(std::memcmp(&record.tunnel(), &zero, sizeof zero), 0);
        // The packet is counted although it yields no flow, which tells this return of 1 from the
        // one at the end of the file, where the record is left alone.
        EXPECT_EQ(record.get<uint32_t>(FR_PACKETS), 1u);
        // Null pointers for length and offset are accepted here, where there is no packet to
        // describe.
        EXPECT_EQ(plugin_input_get_flow_packet(context, nullptr, nullptr), nullptr);
    }
}

TEST_F(GetFlowTest, EndOfFileLeavesTheRecordAndSignalsEveryTime) {
    TunnelInputContext *context = open_file({plain_tcp()});
    ASSERT_NE(context, nullptr);
    Record record;
    ASSERT_NE(plugin_input_get_flow(context, record.bytes), 1u);
    // The second round shows that a further call after the end behaves like the first and does not
    // depend on a flag that was used up.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The log of calls is shared by the whole process, so without this the second round would
        // also see the calls of the first.
        os_calls().clear();
        Record after;
        // A pattern other than zero, so that bytes the plug-in cleared can be told from bytes it
        // left alone.
        std::memset(after.bytes, 0xAB, sizeof after.bytes);
        EXPECT_EQ(plugin_input_get_flow(context, after.bytes), 1u);
        EXPECT_EQ(os_calls(), (std::vector<std::string>{"sleep 5", "raise 3", "sleep 5"}));
        for (size_t i = 0; i < sizeof after.bytes; ++i) {
            // The tunnel block is zeroed before the read is tried, so it is clear even when no
            // packet comes; the host's fields around it must still hold 0xAB.
            const bool in_tunnel = i >= size_t(kTunnelOffset) &&
                                   i < size_t(kTunnelOffset) + sizeof(TunnelRecord);
            ASSERT_EQ(after.bytes[i], in_tunnel ? 0 : 0xAB) << "byte " << i;
        }
        uint32_t length = 1, offset = 1;
        EXPECT_EQ(plugin_input_get_flow_packet(context, &length, &offset), nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(offset, 0u);
    }
    // Shutting down must still succeed after the end of the file has been signalled twice.
    EXPECT_EQ(plugin_input_shutdown(context), 0);
}

}  // namespace
}  // namespace input_test
