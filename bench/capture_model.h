// The benchmark's traffic model: a readable description of every frame of
// the benchmark capture (size class, flow, encapsulation), the frame built
// from it, and the flow-key digest contributions the tunnel plug-in makes
// for it. The generator writes the frames; the digest-floor driver feeds
// the contributions to MD5 alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/packet_builder.h"

namespace bench {

enum class Kind : uint8_t {
    // Plain traffic.
    V4Tcp,
    V4Udp,
    V6Tcp,
    V6Udp,
    // Tunnelled: IPv6 inside IPv4.
    TeredoBare,
    TeredoOrigin,      // origin indication
    TeredoAuthOrigin,  // authentication header, then origin indication
    TeredoTrailer,     // nonce trailer after the inner packet
    AyiyaUdp,
    AyiyaTcp,
    P41Relay,    // outer address is the 6to4 relay anycast address
    P41Prefix,   // inner 2002::/16
    P41Isatap,   // inner ISATAP interface identifier
    P41SixOver4, // inner link-local with a zero bytes 10-11
    P41SixIn4,   // anything else
    Count
};
inline constexpr int kPlainKinds = 4;
inline constexpr int kTunnelKinds = int(Kind::Count) - kPlainKinds;

const char *kind_name(Kind k);
inline bool is_tunnel(Kind k) { return int(k) >= kPlainKinds; }
inline bool is_proto41(Kind k) { return k >= Kind::P41Relay && k <= Kind::P41SixIn4; }

struct Config {
    uint64_t frames = 2000000;
    uint32_t flows = 100000;
    unsigned tunnel_percent = 20;
    uint64_t seed = 1;
};

struct FrameDescription {
    Kind kind;
    bool inner_tcp;     // tunnelled: inner TCP, else inner UDP
    uint32_t flow;      // 0 .. flows-1
    uint16_t target;    // IMIX size: 64, 594 or 1518 captured bytes
};

// Frame i of the capture. Deterministic in (config, i).
FrameDescription describe(const Config &config, uint64_t i);

// The frame: `target` bytes, or the smallest frame of its kind when the
// headers alone are longer (a tunnelled frame never fits in 64 bytes).
pb::Bytes build(const FrameDescription &frame);

// What the flow key of this frame digests, piece by piece, in one buffer in
// order (MAC area, inner source, inner destination, next header, ports,
// proto-41 validity word, outer flow hash). `outer_hash` stands for the
// host's value; its bytes do not change the cost.
struct Contributions {
    uint8_t count = 0;
    uint8_t length[8] = {};
    uint8_t offset[8] = {};
    uint8_t bytes[64] = {};
    unsigned total() const;
};
Contributions contributions(const FrameDescription &frame, bool mac_area = true);

}  // namespace bench
