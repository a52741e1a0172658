// The framing in front of the outer IP header, as the host's parser and the
// tunnel plug-in both walk it: the link header of the capture's link type
// (Ethernet II, or a Linux cooked header of version 1 or 2), then IEEE
// 802.1Q/802.1ad tags, MPLS label stacks (RFC 3032) and a PPPoE session
// header (RFC 2516) with its PPP protocol (RFC 1661).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "plugin_api/byte_view.h"
#include "plugin_api/plugin_api.h"

namespace zembrat {

// Link types, numbered as libpcap numbers them (DLT_*): the ones walked here.
inline constexpr int32_t kLinkEthernet = 1;    // DLT_EN10MB
inline constexpr int32_t kLinkCookedV1 = 113;  // DLT_LINUX_SLL, what `any` gives
inline constexpr int32_t kLinkCookedV2 = 276;  // DLT_LINUX_SLL2, `any` on current libpcap
constexpr bool is_walked_link_type(int32_t link_type) {
    return link_type == kLinkEthernet || link_type == kLinkCookedV1 || link_type == kLinkCookedV2;
}

inline constexpr uint32_t kEthernetHeader = 14;
inline constexpr uint16_t kMax8023Length = 1500;  // type fields up to 1500 are 802.3 lengths
inline constexpr uint16_t kEtherTypeIpv4 = 0x0800;
inline constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
inline constexpr uint16_t kEtherTypePppoeSession = 0x8864;  // discovery (0x8863) is not walked
inline constexpr uint16_t kPppIpv4 = 0x0021;
inline constexpr uint16_t kPppIpv6 = 0x0057;
inline constexpr uint32_t kPppoeHeader = 6;  // then the 2-byte PPP protocol

// Where a Linux cooked header keeps what the walk reads (big-endian). The
// sender's link-layer address has 8 bytes of room, of which its length says
// how many count; the protocol plays the EtherType, and a value up to 1500
// names a frame without one (802.2 LLC, 802.3, CAN), as a length would.
struct CookedLayout {
    uint32_t length;  // the header's bytes: the protocol's payload follows
    uint32_t protocol_at;
    uint32_t address_length_at;
    uint32_t address_length_bytes;  // 2 in version 1, 1 in version 2
    uint32_t address_at;
};
// Packet type, ARPHRD type, address length, address, protocol.
inline constexpr CookedLayout kCookedV1Layout{16, 14, 4, 2, 6};
// Protocol, reserved, interface index, ARPHRD type, packet type, address length, address.
inline constexpr CookedLayout kCookedV2Layout{20, 0, 11, 1, 12};

// The MAC address a link header does not carry: the MAC area holds zeros.
inline constexpr uint8_t kNoMac[6] = {};

struct LinkHeader {
    uint32_t length;                 // the payload of `type` starts here
    uint16_t type;                   // its EtherType
    const uint8_t *source_mac;       // 6 bytes: in the frame, or kNoMac
    const uint8_t *destination_mac;  // the same
};

// The EtherType of an Ethernet II frame; none for a frame of 13 bytes or
// fewer or an 802.3 length field.
inline std::optional<uint16_t> ethernet_type(ByteView frame) {
    auto type = frame.be16(12);
    if (!type || *type <= kMax8023Length) return std::nullopt;
    return type;
}

// A cooked header names the sender alone: its address is the source MAC
// when it is a 6-byte one, and the destination MAC is unknown.
inline std::optional<LinkHeader> cooked_header(ByteView frame, const CookedLayout &layout) {
    if (!frame.has(0, layout.length)) return std::nullopt;
    const uint16_t protocol = *frame.be16(layout.protocol_at);
    if (protocol <= kMax8023Length) return std::nullopt;
    const uint32_t address_length = layout.address_length_bytes == 2
                                        ? *frame.be16(layout.address_length_at)
                                        : *frame.u8(layout.address_length_at);
    const uint8_t *source = address_length == 6 ? frame.data() + layout.address_at : kNoMac;
    return LinkHeader{layout.length, protocol, source, kNoMac};
}

// The link header of a frame of `link_type`; none when the frame is too
// short for it or what follows has no EtherType.
inline std::optional<LinkHeader> link_header(ByteView frame, int32_t link_type) {
    if (link_type == kLinkEthernet) [[likely]] {
        auto type = ethernet_type(frame);
        if (!type) return std::nullopt;
        return LinkHeader{kEthernetHeader, *type, frame.data() + 6, frame.data()};
    }
    if (link_type == kLinkCookedV1) return cooked_header(frame, kCookedV1Layout);
    if (link_type == kLinkCookedV2) return cooked_header(frame, kCookedV2Layout);
    return std::nullopt;
}

inline bool is_vlan_tag(uint16_t type) {
    return type == 0x8100 || type == 0x88A8 || type == 0x9100 || type == 0x9200 || type == 0x9300;
}
inline bool is_mpls(uint16_t type) { return type == 0x8847 || type == 0x8848; }

struct OuterIp {
    uint32_t at;    // the IP header's first byte in the frame
    uint16_t type;  // kEtherTypeIpv4 or kEtherTypeIpv6
    // Where the packet's bytes end: the end of the captured data, or of a
    // PPPoE payload that ends before it.
    uint32_t end;
};

// From the link header, steps over any number of tags and label stacks,
// and a PPPoE session header where a tag stack ends, to the outer IP
// header; none when the framing ends first or carries anything but IP.
inline std::optional<OuterIp> walk_to_ip(ByteView frame, const LinkHeader &link) {
    uint32_t end = frame.length();
    uint16_t type = link.type;
    // Most frames carry IP right after the link header.
    if (type == kEtherTypeIpv4 || type == kEtherTypeIpv6) return OuterIp{link.length, type, end};
    ByteCursor entry(frame, link.length);  // one tag or label stack entry: 4 bytes
    for (;;) {
        if (type == kEtherTypeIpv4 || type == kEtherTypeIpv6) return OuterIp{entry.position(), type, end};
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
        } else if (type == kEtherTypePppoeSession) {
            // Session data only: version 1 and type 1 (0x11), code 0; then the
            // session id and the length of the PPP frame, whose protocol must
            // be IPv4 or IPv6 (LCP, IPCP and the rest are not walked). The
            // length must hold that protocol; it ends the packet, so what the
            // frame holds after it is padding, and a frame cut short by the
            // snapshot length is read as far as it was captured.
            const uint8_t version_type = entry.u8(), code = entry.u8();
            entry.skip(2);
            const uint16_t length = entry.be16();
            const uint32_t ppp = entry.position();
            const uint16_t protocol = entry.be16();
            if (!entry.ok() || version_type != 0x11 || code != 0 || length < 2) return std::nullopt;
            if (length < end - ppp) end = ppp + length;
            if (protocol == kPppIpv4) type = kEtherTypeIpv4;
            else if (protocol == kPppIpv6) type = kEtherTypeIpv6;
            else return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

// The source MAC, then the destination MAC, as the host's MAC area keeps them.
inline void copy_mac_area(const LinkHeader &link, uint8_t *area) {
    std::memcpy(area, link.source_mac, 6);
    std::memcpy(area + 6, link.destination_mac, 6);
}

// The host's optional service that is told the link type of the frames
// handed to record_process_packet (plugin_api.h), or null. Looked up rather
// than bound at load, so that a plug-in still loads into a host without it;
// such a host parses Ethernet alone.
inline record_link_type_fn link_type_service() {
    return reinterpret_cast<record_link_type_fn>(dlsym(RTLD_DEFAULT, RECORD_LINK_TYPE_SERVICE));
}

// Tells the host that its parser's frames will be of `link_type` from now
// on; true when it parses those.
inline bool announce_link_type(int32_t link_type) {
    const record_link_type_fn service = link_type_service();
    if (service == nullptr) return link_type == kLinkEthernet;
    return service(link_type) == 0;
}

}  // namespace zembrat
