// The framing in front of the outer IP header, as the host's parser and the
// tunnel plug-in both walk it: Ethernet II, IEEE 802.1Q/802.1ad tags and
// MPLS label stacks (RFC 3032).
#pragma once

#include <cstdint>
#include <optional>

#include "plugin_api/byte_view.h"

namespace zembrat {

inline constexpr uint32_t kEthernetHeader = 14;
inline constexpr uint16_t kMax8023Length = 1500;  // type fields up to 1500 are 802.3 lengths
inline constexpr uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr uint16_t kEtherTypeIpv6 = 0x86DD;

// The EtherType of an Ethernet II frame; none for a frame of 13 bytes or
// fewer or an 802.3 length field.
inline std::optional<uint16_t> ethernet_type(ByteView frame) {
    auto type = frame.be16(12);
    if (!type || *type <= kMax8023Length) return std::nullopt;
    return type;
}

inline bool is_vlan_tag(uint16_t type) {
    return type == 0x8100 || type == 0x88A8 || type == 0x9100 || type == 0x9200 || type == 0x9300;
}
inline bool is_mpls(uint16_t type) { return type == 0x8847 || type == 0x8848; }

struct OuterIp {
    uint32_t at;    // the IP header's first byte in the frame
    uint16_t type;  // kEtherTypeIpv4 or kEtherTypeIpv6
};

// From the Ethernet header's EtherType, steps over any number of tags and
// label stacks to the outer IP header; none when the framing ends first or
// carries anything but IP.
inline std::optional<OuterIp> walk_to_ip(ByteView frame, uint16_t type) {
    ByteCursor entry(frame, kEthernetHeader);  // one tag or label stack entry: 4 bytes
    for (;;) {
        if (type == kEtherTypeIpv4 || type == kEtherTypeIpv6) return OuterIp{entry.position(), type};
        if (is_vlan_tag(type)) {
            entry.skip(2);
            type = entry.be16();
            if (!entry.ok()) return std::nullopt;
        } else if (is_mpls(type)) {
            const uint8_t b0 = entry.u8(), b1 = entry.u8();
            entry.skip(2);
            if (!entry.ok()) return std::nullopt;
            // Only bits 4-18 of the 20-bit label are looked at: labels 0-15 and
            // 524288-524303 say another entry follows, any other label ends the
            // stack. The bottom-of-stack bit is not consulted.
            if ((b0 & 0x7F) == 0 && b1 == 0) continue;
            // Only an IP header follows a stack; its version nibble gives its type.
            auto first = frame.u8(entry.position());
            if (!first) return std::nullopt;
            switch (*first >> 4) {
            case 4: type = kEtherTypeIpv4; break;
            case 6: type = kEtherTypeIpv6; break;
            default: return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
}

}  // namespace zembrat
