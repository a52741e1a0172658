/*
 * Turns a frame number into a description, and a description into either the frame's bytes or the
 * pieces of its flow key. All random choices come from one hash of seed and index, so frames can
 * be produced in any order without stored state. The frame builder and the flow-key pieces take
 * their addresses and client port from the same per-flow function, which keeps the two in step.
 * Tunnelled flows hold the low flow ids and plain flows the ids above them.
 */
#include "bench/capture_model.h"

#include <array>
#include <cstring>

namespace bench {
namespace {

using pb::operator+;

// Each step is reversible, so different inputs never give the same result.
uint64_t mix(uint64_t x) {  // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Gives the number of flow ids, counted from 0, that belong to tunnels. 100000 flows at 20 percent
// give 20000; 50 flows at 20 percent give 10, which is raised to 22, two for each of the 11 tunnel
// kinds.
uint32_t tunnel_flows(const Config &c) {
    uint64_t t = uint64_t(c.flows) * c.tunnel_percent / 100;
    // Every mechanism with inner TCP and UDP gets at least one flow.
    if (c.tunnel_percent > 0 && t < 2 * kTunnelKinds) t = 2 * kTunnelKinds;
    // The raised minimum can exceed a small flow count, and describe subtracts this result from
    // c.flows unsigned.
    if (t > c.flows) t = c.flows;
    return uint32_t(t);
}

// Overwrites the last four address bytes with low, highest byte first, so a prefix may only carry
// meaning in its first twelve bytes.
pb::Ip6 ip6_with(const char *prefix, uint32_t low) {
    pb::Ip6 a = pb::ip6(prefix);
    a[12] = uint8_t(low >> 24);
    a[13] = uint8_t(low >> 16);
    a[14] = uint8_t(low >> 8);
    a[15] = uint8_t(low);
    return a;
}

// Per-flow endpoints. A flow id below 2^24 gives a distinct client address.
struct Endpoints {
    uint32_t client4, server4;
    uint16_t client_port, server_port;
    pb::Ip6 client6, server6;  // outer IPv6, or inner addresses of a tunnel
};

Endpoints endpoints(const FrameDescription &s) {
    const uint32_t g = s.flow;
    Endpoints e{};
    // Flow 0x010203 becomes 10.1.2.3.
    e.client4 = (10u << 24) | (g & 0xFFFFFF);
    // Servers run from .1 to .250 and then repeat, so flows 0 and 250 share one.
    e.server4 = pb::ip4("203.0.113.0") | (g % 250 + 1);
    e.client_port = uint16_t(1024 + g % 60000);
    static const uint16_t udp_ports[3] = {53, 443, 123};
    e.server_port = (s.kind == Kind::V4Udp || s.kind == Kind::V6Udp) ? udp_ports[g % 3] : 443;
    e.client6 = ip6_with("2001:db8:1::", g);
    e.server6 = ip6_with("2001:db8:2::", g % 250 + 1);
    // Tunnel kinds replace the defaults above with the addresses that mark their mechanism.
    // build_padded writes the tunnel ports as literals of its own, so a port change has to be made
    // there too.
    switch (s.kind) {
        case Kind::TeredoBare:
        case Kind::TeredoOrigin:
        case Kind::TeredoAuthOrigin:
        case Kind::TeredoTrailer:
            e.server4 = pb::ip4("198.51.100.1");  // relay, port 3544
            e.server_port = 3544;
            e.client6 = ip6_with("2001:0:4136:e378:8000::", g);
            break;
        case Kind::AyiyaUdp:
        case Kind::AyiyaTcp:
            e.server4 = pb::ip4("198.51.100.2");
            e.server_port = 5072;
            e.client6 = ip6_with("2001:db8:a::", g);
            break;
        case Kind::P41Relay:
            e.server4 = pb::ip4("192.88.99.1");
            e.client6 = ip6_with("2001:db8:c::", g);
            break;
        case Kind::P41Prefix:
            e.server4 = pb::ip4("198.51.100.3");
            e.client6 = ip6_with("2002:0a00:0001::", g);
            break;
        case Kind::P41Isatap:
            e.server4 = pb::ip4("198.51.100.3");
            // The outer IPv4 client address fills the last four bytes, so flow 5 ends in
            // 5efe:0a00:0005.
            e.client6 = ip6_with("2001:db8:5:0:0:5efe::", e.client4);
            break;
        case Kind::P41SixOver4:
            e.server4 = pb::ip4("198.51.100.3");
            e.client6 = ip6_with("fe80::", e.client4);
            e.server6 = pb::ip6("fe80::1");
            break;
        case Kind::P41SixIn4:
            e.server4 = pb::ip4("198.51.100.3");
            e.client6 = ip6_with("2001:db8:64::", g);
            break;
        default:
            break;
    }
    return e;
}

// The inner destination port is fixed at 443, and contributions repeats it as two literal bytes.
pb::Bytes inner_l4(const FrameDescription &s, const Endpoints &e, size_t pad) {
    if (s.inner_tcp) return pb::tcp(e.client_port, 443, 0x10, pb::filler(pad));
    return pb::udp(e.client_port, 443, pb::filler(pad));
}

// pad is the payload length of the innermost TCP or UDP segment. build relies on the frame growing
// by one byte for each byte of pad.
pb::Bytes build_padded(const FrameDescription &s, size_t pad) {
    const Endpoints e = endpoints(s);
    const uint8_t nh = s.inner_tcp ? 6 : 17;
    // Deferred in a lambda so that plain kinds don't build an inner packet they have no use for.
    auto inner = [&] { return pb::ipv6(e.client6, e.server6, nh, inner_l4(s, e, pad)); };
    const pb::Bytes v4 = pb::eth(0x0800), v6 = pb::eth(0x86DD);
    switch (s.kind) {
        case Kind::V4Tcp:
            return v4 + pb::ipv4(e.client4, e.server4, 6,
                                 pb::tcp(e.client_port, e.server_port, 0x18, pb::filler(pad)));
        case Kind::V4Udp:
            return v4 + pb::ipv4(e.client4, e.server4, 17,
                                 pb::udp(e.client_port, e.server_port, pb::filler(pad)));
        case Kind::V6Tcp:
            return v6 + pb::ipv6(e.client6, e.server6, 6,
                                 pb::tcp(e.client_port, e.server_port, 0x18, pb::filler(pad)));
        case Kind::V6Udp:
            return v6 + pb::ipv6(e.client6, e.server6, 17,
                                 pb::udp(e.client_port, e.server_port, pb::filler(pad)));
        case Kind::TeredoBare:
            return v4 + pb::ipv4(e.client4, e.server4, 17, pb::udp(e.client_port, 3544, inner()));
        case Kind::TeredoOrigin:
            return v4 + pb::ipv4(e.client4, e.server4, 17,
                                 pb::udp(e.client_port, 3544, pb::teredo_origin() + inner()));
        case Kind::TeredoAuthOrigin:
            return v4 + pb::ipv4(e.client4, e.server4, 17,
                                 pb::udp(e.client_port, 3544,
                                         pb::teredo_auth(0, 0) + pb::teredo_origin() + inner()));
        case Kind::TeredoTrailer:
            return v4 + pb::ipv4(e.client4, e.server4, 17,
                                 pb::udp(e.client_port, 3544,
                                         inner() + pb::teredo_trailer(1, pb::filler(8, 0x31))));
        case Kind::AyiyaUdp:
            return v4 + pb::ipv4(e.client4, e.server4, 17,
                                 pb::udp(e.client_port, 5072, pb::ayiya({}) + inner()));
        case Kind::AyiyaTcp:
            return v4 + pb::ipv4(e.client4, e.server4, 6,
                                 pb::tcp(e.client_port, 5072, 0x18, pb::ayiya({}) + inner()));
        case Kind::P41Relay:
        case Kind::P41Prefix:
        case Kind::P41Isatap:
        case Kind::P41SixOver4:
        case Kind::P41SixIn4:
            return v4 + pb::ipv4(e.client4, e.server4, 41, inner());
        case Kind::Count:
            break;
    }
    return {};
}

}  // namespace

// The names follow the order of Kind, so a new kind needs its name at the same position.
// Kind::Count has no entry and must not be passed.
const char *kind_name(Kind k) {
    static const char *names[] = {"ipv4-tcp",     "ipv4-udp",       "ipv6-tcp",
                                  "ipv6-udp",     "teredo",         "teredo-origin",
                                  "teredo-auth",  "teredo-trailer", "ayiya-udp",
                                  "ayiya-tcp",    "6to4-relay",     "6to4-prefix",
                                  "isatap",       "6over4",         "6in4"};
    return names[int(k)];
}

// The flow id alone settles kind and inner protocol for a given configuration, so all frames of
// one flow agree; only the size varies between them. c.flows must be at least 1, since the pick
// below is a remainder by the group's size.
FrameDescription describe(const Config &c, uint64_t i) {
    // Multiplying the seed moves it away from the low bits of i. A plain seed ^ i would give
    // neighbouring seeds largely the same frames in another order.
    const uint64_t r = mix(c.seed * 0x100000001B3ULL ^ i);
    const uint32_t t = tunnel_flows(c);
    const uint32_t p = c.flows - t;
    FrameDescription s{};
    // Compared in thousandths: 20 percent accepts remainders 0 to 199.
    bool tunnel = (r % 1000) < uint64_t(c.tunnel_percent) * 10;
    // An empty group can't be picked from, so these two overrides send the frame to the other one.
    if (p == 0) tunnel = true;
    if (t == 0) tunnel = false;
    const unsigned size_slot = unsigned((r >> 16) % 12);  // IMIX 7:4:1
    // Slots 0 to 6 give 64 bytes, 7 to 10 give 594 and slot 11 gives 1518.
    s.target = size_slot < 7 ? 64 : size_slot < 11 ? 594 : 1518;
    const uint32_t pick = uint32_t((r >> 32) % (tunnel ? t : p));
    if (tunnel) {
        s.flow = pick;
        // Picks 0 to 10 walk through the tunnel kinds with inner TCP and picks 11 to 21 repeat
        // them with inner UDP, which is why tunnel_flows asks for at least 22.
        s.kind = Kind(kPlainKinds + pick % kTunnelKinds);
        s.inner_tcp = (pick / kTunnelKinds) % 2 == 0;
    } else {
        // With 20000 tunnel flows, pick 7 becomes flow 20007 and, from the table below, IPv6 TCP.
        s.flow = t + pick;
        static const Kind plain[10] = {Kind::V4Tcp, Kind::V4Tcp, Kind::V4Tcp, Kind::V4Tcp,
                                       Kind::V4Tcp, Kind::V4Udp, Kind::V4Udp, Kind::V6Tcp,
                                       Kind::V6Tcp, Kind::V6Udp};
        s.kind = plain[pick % 10];
        s.inner_tcp = false;
    }
    return s;
}

pb::Bytes build(const FrameDescription &s) {
    // The header overhead depends on the kind and inner protocol only.
    static std::array<std::array<int, 2>, size_t(Kind::Count)> overhead{};
    // Zero means not measured yet; the first frame of each combination is built once without
    // payload to learn its header size.
    int &o = overhead[size_t(s.kind)][s.inner_tcp ? 1 : 0];
    if (o == 0) o = int(build_padded(s, 0).size());
    // Headers of 54 bytes and a target of 64 leave 10 bytes of payload; headers of 90 bytes leave
    // none, and the frame stays at 90.
    size_t pad = s.target > o ? size_t(s.target - o) : 0;
    return build_padded(s, pad);
}

unsigned Contributions::total() const {
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) n += length[i];
    return n;
}

// The largest case, a protocol 41 tunnel with the MAC area, makes 8 pieces and 61 bytes. That
// fills the length and offset arrays and nearly the 64-byte buffer, so another piece needs larger
// arrays.
Contributions contributions(const FrameDescription &s, bool mac_area) {
    Contributions c;
    unsigned at = 0;
    auto add = [&](const void *p, unsigned n) {
        c.offset[c.count] = uint8_t(at);
        c.length[c.count] = uint8_t(n);
        std::memcpy(c.bytes + at, p, n);
        at += n;
        ++c.count;
    };
    if (mac_area) {
        uint8_t mac[12];  // source MAC, then destination MAC: one update
        std::memcpy(mac, pb::kSrcMac.data(), 6);
        std::memcpy(mac + 6, pb::kDstMac.data(), 6);
        add(mac, 12);
    }
    if (is_tunnel(s.kind)) {
        const Endpoints e = endpoints(s);
        add(e.client6.data(), 16);
        add(e.server6.data(), 16);
        const uint8_t nh = s.inner_tcp ? 6 : 17;
        add(&nh, 1);
        // Ports are stored high byte first, as in the packet, while the validity word and the hash
        // below are copied in the machine's own byte order.
        const uint8_t sport[2] = {uint8_t(e.client_port >> 8), uint8_t(e.client_port)};
        const uint8_t dport[2] = {0x01, 0xBB};  // 443
        add(sport, 2);
        add(dport, 2);
        if (is_proto41(s.kind)) {
            const uint32_t valid = s.inner_tcp ? 0x30BB : 0x309B;
            add(&valid, 4);
        }
    }
    // Depends on the flow id alone, so it is the same for all frames of a flow. Plain frames
    // contribute just this and the optional MAC area, 20 bytes together.
    const uint64_t outer_hash = mix(s.flow) | 4;
    add(&outer_hash, 8);
    return c;
}

}  // namespace bench
