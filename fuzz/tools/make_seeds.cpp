// Hand-made seeds for the paths that real captures reach rarely: Teredo with
// origin and authentication headers and trailers, AYIYA over UDP and TCP with
// large identities, each protocol-41 form, tags and label stacks, PPPoE
// sessions, Linux cooked headers, truncations.
//
//   make_seeds OUTROOT     (writes OUTROOT/{frame,teredo,ayiya,proto41,ipv6}/NAME)
#include <cstdio>
#include <string>
#include <vector>

#include "tools/packet_builder.h"

using namespace pb;

namespace {

// Set once in main before the first write; write puts it at the front of each path.
std::string root;

// Writes one seed as the control byte followed by the bytes of b, so the file is one byte longer
// than b. fopen creates no folders, so OUTROOT and its target folders must exist beforehand. A
// file that cannot be opened is reported and skipped, and the remaining seeds are still tried.
void write(const std::string &target, const std::string &name, uint8_t control, const Bytes &b) {
    const std::string path = root + "/" + target + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    std::fputc(control, f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Shortens b to n bytes; input already that short comes back unchanged, since a bare resize would
// pad it with zeros.
Bytes cut(Bytes b, size_t n) {
    if (b.size() > n) b.resize(n);
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTROOT\n", argv[0]);
        return 2;
    }
    root = argv[1];
    const uint32_t a4 = ip4("192.0.2.1"), b4 = ip4("198.51.100.7"), relay = ip4("192.88.99.1");
    const Ip6 teredo_src = ip6("2001:0:4136:e378::1"), doc = ip6("2001:db8::2");
    // six carries a4 in its 6to4 prefix: c000:0201 is 192.0.2.1.
    const Ip6 ll = ip6("fe80::1"), mc = ip6("ff02::2"), six = ip6("2002:c000:201::1");
    const Ip6 isatap = ip6("fe80::5efe:a00:1"), over4 = ip6("fe80::c000:201");
    // Neither address lies in the Teredo prefix 2001:0::/32, which is what the not-teredo case
    // needs.
    const Ip6 plain_a = ip6("2400::1"), plain_b = ip6("2a00::1");

    const Bytes in_tcp = ipv6(teredo_src, doc, 6, tcp(1234, 80, 0x12, filler(6)));
    const Bytes in_udp = ipv6(ll, mc, 17, udp(546, 547, filler(4)));
    const Bytes in_icmp = ipv6(doc, teredo_src, 58, icmp(128, 0, filler(8)));
    // Next header 59 means nothing follows, so the packet is its 40-byte header alone, and bytes
    // appended to it lie past its payload length, where the trailers go.
    const Bytes bubble = ipv6(teredo_src, doc, 59, {});

    // Teredo payloads (the UDP payload).
    const std::vector<std::pair<std::string, Bytes>> teredo = {
        {"bare-tcp", in_tcp},
        {"origin-udp", teredo_origin() + in_udp},
        {"auth-origin-icmp", teredo_auth(0, 0) + teredo_origin() + in_icmp},
        {"auth-long", teredo_auth(7, 20) + bubble},
        {"bubble-nonce", bubble + teredo_trailer(1, filler(4))},
        {"trailers-all", in_udp + teredo_trailer(1, filler(4)) + teredo_trailer(3, filler(6)) +
                             teredo_trailer(4, filler(8)) + teredo_trailer(5, filler(2))},
        {"not-teredo", ipv6(plain_a, plain_b, 17, udp(1, 2, {}))},
        {"origin-short", teredo_origin() + filler(30)},
    };
    // Each payload is written twice: bare for the Teredo target, and inside Ethernet, IPv4 and UDP
    // for the frame target, so that the outer layers are parsed too.
    for (const auto &[name, b] : teredo) {
        write("teredo", name, 0, b);
        write("frame", "teredo-" + name, 1,
              eth(0x0800) + ipv4(a4, b4, 17, udp(3544, 40000, b)));
    }
    // Source port 53 replaces 3544, so here the port does not point to Teredo and only the content
    // can.
    write("frame", "teredo-dns", 1, eth(0x0800) + ipv4(a4, b4, 17, udp(53, 40000, ipv6(ll, mc, 59, {}))));

    // AYIYA payloads.
    AyiyaHeader small;  // identity 16, signature 20: header 44
    // The identity length is a power of two and the signature length counts 4-byte words. This
    // header is 8 + 256 + 0 = 264 bytes.
    AyiyaHeader big;
    big.identity_length = 8;  // 256-byte identity
    big.signature_length = 0;
    AyiyaHeader huge;
    // Both fields at their 4-bit maximum announce 8 + 32768 + 60 = 32836 bytes. The huge-lengths
    // case keeps at most 200 of them, so the header claims more than the seed holds.
    huge.identity_length = 15;
    huge.signature_length = 15;
    AyiyaHeader heartbeat;
    // No inner packet is announced, and the 40 bytes that follow in the heartbeat case are filler.
    heartbeat.next_header = 59;
    const std::vector<std::pair<std::string, Bytes>> ayiya_cases = {
        {"small-tcp", pb::ayiya(small) + in_tcp},
        {"big-identity", pb::ayiya(big) + in_udp},
        {"huge-lengths", cut(pb::ayiya(huge), 200) + in_udp},
        {"heartbeat", pb::ayiya(heartbeat) + filler(40)},
    };
    for (const auto &[name, b] : ayiya_cases) {
        write("ayiya", name, 0, b);
        write("frame", "ayiya-udp-" + name, 1, eth(0x0800) + ipv4(a4, b4, 17, udp(40000, 5072, b)));
    }
    // Here 5072 is the source port, whereas the UDP cases have it as the destination, so both
    // directions are covered.
    write("frame", "ayiya-tcp", 1,
          eth(0x0800) + ipv4(a4, b4, 6, tcp(5072, 40000, 0x18, pb::ayiya(small) + in_icmp)));

    // Protocol 41 payloads, one per form.
    const std::vector<std::pair<std::string, Bytes>> p41 = {
        {"6to4-isatap", ipv6(six, isatap, 6, tcp(1, 2, 0x02, {}))},
        {"6over4", ipv6(over4, doc, 17, udp(1, 2, {}))},
        {"6in4", ipv6(doc, teredo_src, 132, sctp(1, 2, {}))},
        {"icmp", in_icmp},
    };
    for (const auto &[name, b] : p41) {
        write("proto41", name, 0, b);
        write("frame", "p41-" + name, 1, eth(0x0800) + ipv4(a4, b4, 41, b));
    }
    // Takes the 6to4 packet by position, as sll2-p41 does below: 6to4-isatap has to stay first in
    // p41.
    write("frame", "p41-relay", 1, eth(0x0800) + ipv4(a4, relay, 41, p41[0].second));

    // Link layer: tags, label stacks, outer IPv6, truncations, 802.3 and ARP.
    const Bytes ip_udp = ipv4(a4, b4, 17, udp(3544, 40000, in_udp));
    // The second argument of tag is the type of what follows it: 0x88A8 leads to tag 10, 0x8100 to
    // tag 20, and 0x0800 to IPv4.
    write("frame", "qinq", 1, eth(0x88A8) + tag(10, 0x8100) + tag(20, 0x0800) + ip_udp);
    // Only the entry with true ends the stack. MPLS has no type field, so what comes next must be
    // told from its first four bits.
    write("frame", "mpls-two", 1, eth(0x8847) + mpls(0, false) + mpls(100, true) + ip_udp);
    write("frame", "mpls-ipv6", 1, eth(0x8848) + mpls(29, true) + ipv6(doc, teredo_src, 6, tcp(1, 2, 0x10, {})));
    write("frame", "vlan-mpls", 1, eth(0x8100) + tag(5, 0x8847) + mpls(16, true) + ip_udp);
    // Three IP headers deep: IPv6 carries IPv4 (next header 4), which carries IPv6 (protocol 41).
    write("frame", "outer-ipv6", 1, eth(0x86DD) + ipv6(doc, teredo_src, 4, ipv4(a4, b4, 41, in_tcp)));
    // A header of 15 words is 60 bytes, the IPv4 maximum, with 40 of options. This is the one
    // frame seed with control bit 0 clear.
    write("frame", "options-ihl15", 0, eth(0x0800) + ipv4(a4, b4, 41, in_tcp, {.ihl_words = 15}));
    // Ethernet and one tag take 14 + 4 = 18 bytes, so the cut at 17 splits the tag's type field.
    write("frame", "cut-tag", 1, cut(eth(0x8100) + tag(1, 0x0800), 17));
    // 0x05DC is 1500, which in this position is an 802.3 length and not an EtherType.
    write("frame", "ieee8023", 1, eth(0x05DC) + filler(40));
    write("frame", "arp", 1, eth(0x0806) + filler(28));

    // PPPoE sessions and Linux cooked frames. The frame target's control byte
    // takes the link type from its top two bits: 0x40 cooked v1, 0x80 v2.
    const Bytes ip6_udp = ipv6(doc, teredo_src, 17, udp(1, 2, filler(4)));
    write("frame", "pppoe", 1, eth(0x8864) + pppoe(0x0021, ip_udp));
    write("frame", "vlan-pppoe-ipv6", 1, eth(0x8100) + tag(4, 0x8864) + pppoe(0x0057, ip6_udp));
    // The 12 zeros lie past the end that the PPPoE length gives, like Ethernet padding.
    write("frame", "pppoe-padding", 1, eth(0x8864) + pppoe(0x0021, ipv4(a4, b4, 41, in_tcp)) + zeros(12));
    // The length claims 1492 bytes although the IPv4 packet has 80, as when a capture keeps only
    // the start of each frame.
    write("frame", "pppoe-snapshot", 1, eth(0x8864) + pppoe(0x0021, ip_udp, {.length = 1492}));
    write("frame", "pppoe-lcp", 1, eth(0x8864) + pppoe(0xC021, filler(14)));
    // The payload is the same tunnel packet as in the pppoe seed; only the EtherType and the code
    // say that this is no session data.
    write("frame", "pppoe-discovery", 1, eth(0x8863) + pppoe(0x0021, ip_udp, {.code = 0x09}));
    write("frame", "sll-teredo", 0x41, sll(0x0800) + ip_udp);
    write("frame", "sll-vlan-pppoe", 0x41, sll(0x8100) + tag(4, 0x8864) + pppoe(0x0021, ip_udp));
    // 0xFFFE is the hardware type of devices without a link-layer header, such as tun, hence the
    // empty address.
    write("frame", "sll-no-address", 0x41, sll(0x86DD, {.arphrd = 0xFFFE, .address = {}}) + ip6_udp);
    write("frame", "sll2-p41", 0x81, sll2(0x0800) + ipv4(a4, relay, 41, p41[0].second));
    write("frame", "sll2-mpls", 0x81, sll2(0x8847) + mpls(100, true) + ip_udp);
    // In a cooked header protocol 0x0004 stands for an 802.2 LLC frame, not an EtherType.
    write("frame", "sll2-llc", 0x81, sll2(0x0004) + filler(30));

    // Inner headers alone (control bit 0: trailers allowed).
    write("ipv6", "tcp", 0, in_tcp);
    write("ipv6", "trailers", 1, bubble + teredo_trailer(1, filler(4)) + teredo_trailer(5, filler(2)));
    // Type 2 is not among the types 1, 3, 4 and 5 that trailers-all uses.
    write("ipv6", "bad-trailer", 1, bubble + teredo_trailer(2, {}));
    write("ipv6", "version4", 0, ipv4(a4, b4, 17, filler(30)));
    // The payload length agrees with the 10 bytes present, but a TCP header needs at least 20.
    write("ipv6", "short-tcp", 0, ipv6(doc, doc, 6, {}, {.payload_length = 10}) + filler(10));
    return 0;
}
