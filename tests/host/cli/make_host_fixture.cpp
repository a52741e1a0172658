// Writes host_basic.pcap, the capture of the command-line host's golden
// tests (and of the demo sample): each frame below says what it exercises.
#include <cstdio>

#include "tools/packet_builder.h"

using namespace pb;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.pcap\n", argv[0]);
        return 2;
    }
    const uint32_t a = ip4("192.0.2.10"), b = ip4("198.51.100.20"), c = ip4("203.0.113.5");
    const Ip6 s6 = ip6("2001:db8:1::10"), d6 = ip6("2001:db8:2::20");
    Bytes cut_ipv4 = eth(0x0800) + ipv4(a, b, 17, udp(1, 2, {}));
    cut_ipv4.resize(14 + 12);  // IPv4 header cut before the addresses
    Bytes later_fragment = ipv4(a, c, 17, udp(7, 7, filler(8)));
    later_fragment[6] = 0x00;
    later_fragment[7] = 0xB9;  // fragment offset 185 (x8 bytes)
    const std::vector<Packet> packets{
        // A DNS query and its answer: two flows, one per direction.
        {eth(0x0800) + ipv4(a, b, 17, udp(40001, 53, filler(20))), 1, 5},
        {eth(0x0800, kSrcMac, kDstMac) + ipv4(b, a, 17, udp(53, 40001, filler(36))), 1, 900},
        // The same query again: folded into the first flow (2 packets, time_last moves).
        {eth(0x0800) + ipv4(a, b, 17, udp(40001, 53, filler(20))), 2, 500000},
        // TCP behind one VLAN tag, with a 12-byte options area.
        {eth(0x8100) + tag(100, 0x0800) + ipv4(a, c, 6, tcp(50000, 443, 0x02, {}, 8)), 3, 0},
        // IPv6 UDP behind a service tag and a customer tag.
        {eth(0x88A8) + tag(1, 0x8100) + tag(2, 0x86DD) + ipv6(s6, d6, 17, udp(5353, 5353, filler(4))), 4, 0},
        // ICMP echo behind one MPLS label: type 8, code 0 in the destination port.
        {eth(0x8847) + mpls(100, true) + ipv4(a, c, 1, icmp(8, 0, filler(8))), 5, 0},
        // ICMPv6 echo behind labels 0 (continues) and 100 (ends the stack).
        {eth(0x8847) + mpls(0, false) + mpls(100, true) + ipv6(s6, d6, 58, icmp(128, 0, filler(8))), 6, 0},
        // SCTP.
        {eth(0x0800) + ipv4(c, a, 132, sctp(2905, 2905, filler(4))), 7, 0},
        // A later IPv4 fragment: no transport header, ports 0.
        {eth(0x0800) + later_fragment, 8, 0},
        // Not taken: ARP, an 802.3 length field, labels 100 then 200 (the
        // stack ends after 100 and the next nibble is 0), a cut IPv4 header.
        {eth(0x0806) + filler(28), 9, 0},
        {eth(0x0026) + filler(38), 9, 1},
        {eth(0x8847) + mpls(100, false) + mpls(200, true) + ipv4(a, b, 17, udp(1, 2, {})), 9, 2},
        {cut_ipv4, 9, 3},
    };
    if (!write_pcap(argv[1], packets)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
