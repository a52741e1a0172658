// make_sample: writes the demo capture (samples/ip6tun-demo.pcap) from the
// table of flows below. Each flow is a few packets of one conversation, so the
// host folds them; the packets of all flows are interleaved by time stamp.
// The outer addresses are public ones that the usual country databases know,
// so the demo can show countries.
//
//   make_sample OUTPUT.pcap
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/packet_builder.h"

namespace {

using namespace pb;

constexpr uint16_t kIpv4 = 0x0800;
constexpr uint16_t kIpv6 = 0x86DD;
constexpr uint16_t kArp = 0x0806;
constexpr uint16_t kVlan = 0x8100;
constexpr uint16_t kServiceTag = 0x88A8;
constexpr uint16_t kMpls = 0x8847;
constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp6 = 58, kIpv6InIpv4 = 41;
// Each value is an OR of TCP flag bits: 0x18 is PSH (0x08) with ACK (0x10), and 0x11 is FIN (0x01)
// with ACK.
constexpr uint8_t kSyn = 0x02, kAck = 0x10, kPshAck = 0x18, kFinAck = 0x11;
constexpr uint16_t kTeredoPort = 3544, kAyiyaPort = 5072;

// The first octet 0x02 marks a locally administered unicast address, so these cannot clash with a
// manufacturer's assigned range.
constexpr Mac kRouterA{0x02, 0x1a, 0x2b, 0x00, 0x00, 0x01};
constexpr Mac kRouterB{0x02, 0x1a, 0x2b, 0x00, 0x00, 0x02};
constexpr Mac kHostC{0x02, 0x1a, 0x2b, 0x00, 0x00, 0x03};

// Takes the source first, while eth() takes the destination first. Both are Mac, so a mixed-up
// order would still compile and silently reverse the frame's direction.
Bytes ether(uint16_t type, const Mac &src = kRouterA, const Mac &dst = kRouterB) {
    return eth(type, dst, src);
}

// An inner IPv6 packet; `hop` differs from the outer TTL so both are visible.
Bytes inner(const char *src, const char *dst, uint8_t next, const Bytes &payload) {
    return ipv6(ip6(src), ip6(dst), next, payload, {.hop_limit = 57});
}
// Builds the outer header of the tunnel flows and the only IP header of the plain IPv4 ones, so
// both kinds carry TTL 52.
Bytes ipv4_over(const char *src, const char *dst, uint8_t protocol, const Bytes &payload) {
    return ipv4(ip4(src), ip4(dst), protocol, payload, {.ttl = 52});
}
Bytes some_bytes(size_t n) { return filler(n, 0x30); }

// The TCP flags of the i-th packet of a short conversation.
uint8_t flags_of(int i) {
    // Packets 0 to 3 give 0x02, 0x10, 0x18, 0x18, so a flow of three or four packets ORs to 0x1A
    // and one of two packets to 0x12. FIN appears only from a fifth packet on, and a sixth would
    // start again with SYN.
    static const uint8_t sequence[] = {kSyn, kAck, kPshAck, kPshAck, kFinAck};
    return sequence[i % 5];
}

struct Flow {
    const char *what;  // what the flow shows
    int packets;
    // The index starts at 0. A lambda that ignores it returns the same frame for each packet, so
    // those packets differ only in their time stamps.
    std::function<Bytes(int)> frame;  // the i-th packet's frame
};

// Teredo client behind a NAT (GB) and a Teredo server/relay (NL).
const char *kClient = "81.2.69.142";
const char *kServer = "193.0.6.139";
const char *kTeredoClient6 = "2001:0:c100:68b:0:fbfe:adba:b971";

// The table is built on the first call and then shared by reference. A flow's position sets its
// time stamps in capture(), so inserting one in the middle moves every later flow by a
// millisecond, while appending leaves the others as they are.
const std::vector<Flow> &flows() {
    static const std::vector<Flow> table = {
        {"Teredo, bare IPv6 in UDP: ICMPv6 echo to a native host", 3,
         [](int) {
             return ether(kIpv4) +
                    ipv4_over(kClient, kServer, kUdp,
                              udp(40001, kTeredoPort,
                                  inner(kTeredoClient6, "2001:4860::8888", kIcmp6,
                                        icmp(128, 0, some_bytes(16)))));
         }},
        {"Teredo with an origin indication: router advertisement from the server", 2,
         [](int) {
             // This packet travels from server to client, so the MAC addresses, IP addresses and
             // ports are all swapped. The origin indication repeats the client's address and port
             // 40001, the same pair as the outer destination.
             return ether(kIpv4, kRouterB, kRouterA) +
                    ipv4_over(kServer, kClient, kUdp,
                              udp(kTeredoPort, 40001,
                                  teredo_origin(40001, ip4(kClient)) +
                                      inner("fe80::8000:f227:bec8:1c81", "fe80::ffff:ffff:fffe",
                                            kIcmp6, icmp(134, 0, some_bytes(12)))));
         }},
        {"Teredo with an authentication header: router solicitation, qualification", 2,
         [](int) {
             // Source port 40002 keeps this apart from the first flow, which has the same outer
             // addresses, protocol and destination port.
             return ether(kIpv4) +
                    ipv4_over(kClient, kServer, kUdp,
                              udp(40002, kTeredoPort,
                                  teredo_auth(0, 0) +
                                      inner("fe80::8000:ffff:ffff:fffd", "ff02::2", kIcmp6,
                                            icmp(133, 0, some_bytes(4)))));
         }},
        {"Teredo TCP to a web server: an origin indication and a nonce trailer on even "
         "packets, an authentication header and a random-port trailer on odd ones, so the "
         "flow's headers (3), trailers (9) and TCP flags merge",
         4,
         [](int i) {
             // Packets 0 and 1 (SYN, ACK) carry no data; packets 2 and 3 (PSH with ACK) carry 24
             // bytes.
             Bytes packet = inner(kTeredoClient6, "2001:67c:2e8::1", kTcp,
                                  tcp(49152, 443, flags_of(i), i >= 2 ? some_bytes(24) : Bytes{}));
             // Packets 0 and 2 take the first form, 1 and 3 the second. The outer addresses and
             // ports below stay the same for both, which is what lets the two forms merge into one
             // flow; with a single packet only the first would be seen.
             Bytes encapsulated = i % 2 == 0 ? teredo_origin(40001, ip4(kClient)) + packet +
                                                   teredo_trailer(1, some_bytes(4))
                                             : teredo_auth(0, 0) + packet +
                                                   teredo_trailer(5, be16(40001));
             return ether(kIpv4) +
                    ipv4_over(kClient, "147.32.0.1", kUdp, udp(40001, kTeredoPort, encapsulated));
         }},
        {"UDP carrying an IPv6 packet that fails the Teredo plausibility test (no 2001 or "
         "fe80/ff80 address): all tunnel fields withdrawn",
         2,
         [](int) {
             // Neither port is 3544 or 5072, so only the payload suggests a tunnel. Giving either
             // inner address a 2001 prefix would defeat the case.
             return ether(kIpv4) +
                    ipv4_over("147.32.0.1", "130.225.0.1", kUdp,
                              udp(5353, 9999,
                                  inner("2400:cb00::1", "2a00:1450:4001::1", kUdp,
                                        udp(1000, 2000, some_bytes(8)))));
         }},
        {"AYIYA over UDP 5072: inner DNS query", 2,
         [](int) {
             return ether(kIpv4) +
                    ipv4_over("200.160.0.8", "62.40.96.1", kUdp,
                              udp(kAyiyaPort, kAyiyaPort,
                                  ayiya({}) + inner("2001:610:1908::1", "2001:200::1", kUdp,
                                                    udp(33000, 53, some_bytes(20)))));
         }},
        {"AYIYA over TCP 5072: inner HTTP", 3,
         [](int i) {
             // The outer TCP flags stay at PSH with ACK while the inner ones change with i, so
             // over three packets the outer merge is 0x18 and the inner one 0x1A.
             return ether(kIpv4) +
                    ipv4_over("133.11.0.1", "62.40.96.1", kTcp,
                              tcp(40500, kAyiyaPort, kPshAck,
                                  ayiya({}) + inner("2001:200::1", "2001:67c:2e8::1", kTcp,
                                                    tcp(50000, 80, flags_of(i), some_bytes(10)))));
         }},
        {"6to4 by the relay anycast address 192.88.99.1 (inner addresses not 2002::/16)", 2,
         [](int) {
             return ether(kIpv4, kRouterB, kRouterA) +
                    ipv4_over("192.88.99.1", "139.18.25.33", kIpv6InIpv4,
                              inner("2001:4860::8888", "2a01:4f8::1", kIcmp6,
                                    icmp(129, 0, some_bytes(16))));
         }},
        {"6to4 by the 2002::/16 prefix, between two 6to4 routers: NTP", 2,
         [](int) {
             return ether(kIpv4) +
                    ipv4_over("139.18.25.33", "217.31.205.50", kIpv6InIpv4,
                              inner("2002:8b12:1921::1", "2002:d91f:cd32::1", kUdp,
                                    udp(123, 123, some_bytes(48))));
         }},
        {"ISATAP: interface identifiers ::5efe:a.b.c.d, SSH", 3,
         [](int i) {
             return ether(kIpv4) +
                    ipv4_over("147.32.0.1", "130.225.0.1", kIpv6InIpv4,
                              inner("2001:67c:2e8:1:0:5efe:9320:1", "2001:67c:2e8:1:0:5efe:82e1:1",
                                    kTcp, tcp(51515, 22, flags_of(i), {})));
         }},
        {"6over4: link-local addresses with a zero word in the interface identifier", 2,
         [](int) {
             return ether(kIpv4) +
                    ipv4_over(kClient, "62.40.96.1", kIpv6InIpv4,
                              inner("fe80::5102:458e", "fe80::3e28:6001", kIcmp6,
                                    icmp(135, 0, some_bytes(20))));
         }},
        {"plain 6in4 (tunnel broker): HTTPS, flags merge over the flow", 4,
         [](int i) {
             // The inner addresses have no 2002 prefix, no 5efe identifier and no link-local
             // prefix, so none of the address patterns of the flows above applies.
             return ether(kIpv4) +
                    ipv4_over("80.249.208.1", kServer, kIpv6InIpv4,
                              inner("2001:610:1908::1", "2a00:1450:4001::1", kTcp,
                                    tcp(50443, 443, flags_of(i), i >= 2 ? some_bytes(32) : Bytes{})));
         }},
        {"6to4 source to an ISATAP destination: two mechanism bits (6)", 2,
         [](int) {
             return ether(kIpv4) +
                    ipv4_over("194.109.6.66", "147.32.0.1", kIpv6InIpv4,
                              inner("2002:c26d:642::1", "2001:67c:2e8:1:0:5efe:9320:1", kUdp,
                                    udp(4500, 4500, some_bytes(16))));
         }},
        {"6in4 behind an 802.1Q tag (VLAN 100)", 2,
         [](int) {
             return ether(kVlan, kHostC, kRouterB) + tag(100, kIpv4) +
                    ipv4_over("130.225.0.1", kServer, kIpv6InIpv4,
                              inner("2001:67c:2e8::1", "2001:610:1908::1", kUdp,
                                    udp(5000, 5001, some_bytes(16))));
         }},
        {"Teredo behind 802.1ad and 802.1Q tags (Q-in-Q 30/200)", 2,
         [](int) {
             // Each type names the layer that follows: 0x88A8 announces tag 30, its 0x8100
             // announces tag 200, and that one's 0x0800 announces IPv4. Adding or removing a tag
             // means changing the type before it.
             return ether(kServiceTag, kHostC, kRouterA) + tag(30, kVlan) + tag(200, kIpv4) +
                    ipv4_over("217.31.205.50", kServer, kUdp,
                              udp(41000, kTeredoPort,
                                  inner("2001:0:c100:68b:0:f7ff:de0e:32cd", "2001:4860::8888",
                                        kUdp, udp(7000, 53, some_bytes(20)))));
         }},
        {"AYIYA over UDP behind an MPLS label stack (router-alert label 1, then label 1000)", 2,
         [](int) {
             // The flag is true on the last label only, which ends the stack. Unlike a VLAN tag,
             // an MPLS label has no type field for what follows it.
             return ether(kMpls, kRouterA, kHostC) + mpls(1, false) + mpls(1000, true) +
                    ipv4_over("200.160.0.8", "62.40.96.1", kUdp,
                              udp(kAyiyaPort, kAyiyaPort,
                                  ayiya({}) + inner("2001:610:1908::2", "2001:200::1", kIcmp6,
                                                    icmp(128, 0, some_bytes(8)))));
         }},
        {"plain IPv4: HTTPS, no tunnel", 3,
         [](int i) {
             // The payload grows with the index: 0, 20 and 40 bytes, so the SYN carries no data.
             return ether(kIpv4) + ipv4_over("147.32.0.1", "8.8.8.8", kTcp,
                                             tcp(50123, 443, flags_of(i), some_bytes(i * 20)));
         }},
        {"plain IPv4: a short DNS query, no tunnel", 1,
         [](int) {
             return ether(kIpv4) +
                    ipv4_over("147.32.0.1", "8.8.8.8", kUdp, udp(53000, 53, some_bytes(28)));
         }},
        {"plain IPv6: HTTPS, not searched for tunnels", 2,
         [](int i) {
             // Calls ipv6() directly, because inner() would set the hop limit of 57 meant for
             // tunnelled packets.
             return ether(kIpv6) + ipv6(ip6("2001:67c:2e8::1"), ip6("2a00:1450:4001::1"), kTcp,
                                        tcp(50444, 443, flags_of(i), some_bytes(12)));
         }},
        {"ARP: not IP, the host does not take it", 1,
         [](int) {
             // An ARP request in field order: hardware type 1, protocol IPv4, address lengths 6
             // and 4, operation 1, sender MAC and IP, target MAC left zero because it is being
             // asked for, target IP. The sender MAC repeats the frame's source.
             return ether(kArp, kHostC, Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) +
                    be16(1) + be16(kIpv4) + Bytes{6, 4} + be16(1) +
                    Bytes(kHostC.begin(), kHostC.end()) + be32(ip4("147.32.0.1")) + zeros(6) +
                    be32(ip4("147.32.0.2"));
         }},
    };
    return table;
}

// Flow k's i-th packet is sent at base + i seconds + k milliseconds, so every
// flow's packets are spread over the capture and the order is fixed.
std::vector<Packet> capture() {
    constexpr uint64_t kBaseSeconds = 1700000000;  // 2023-11-14
    std::vector<Packet> out;
    const auto &table = flows();
    // With k counted from 0, the first flow falls at 1 ms, not 0. For example, packet 1 of the
    // third flow (k = 2) gets second 1700000001 and fraction 3000.
    for (size_t k = 0; k < table.size(); ++k)
        for (int i = 0; i < table[k].packets; ++i)
            out.push_back({table[k].frame(i), kBaseSeconds + uint64_t(i), 1000 * (k + 1), 0});
    // Packets were added flow by flow, so they are reordered by second, then fraction: packet 0 of
    // each flow in table order, then packet 1 of those that have one. No two packets share both
    // values, so the order is fully determined.
    std::stable_sort(out.begin(), out.end(), [](const Packet &a, const Packet &b) {
        return a.ts_sec != b.ts_sec ? a.ts_sec < b.ts_sec : a.ts_frac < b.ts_frac;
    });
    return out;
}

}  // namespace

// Exit status 2 means a wrong argument count, 1 a capture that could not be written, 0 success.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.pcap\n");
        return 2;
    }
    if (!write_pcap(argv[1], capture())) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
