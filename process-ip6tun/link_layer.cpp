// Walks the link layer of a captured frame (Ethernet II, IEEE 802.1Q/802.1ad
// tags, MPLS label stacks of RFC 3032) to the outer IP header, has the host
// parse the frame, and hands outer IPv4 payloads to the tunnel classifiers.
#include <cstdint>
#include <cstring>

#include "plugin_api/byte_view.hpp"
#include "plugin_api/plugin_api.h"
#include "process-ip6tun/input_state.h"
#include "process-ip6tun/parsers.h"

namespace {

using zembrat::ByteView;

constexpr uint32_t kEthernetHeader = 14;
constexpr uint32_t kEntry = 4;               // one tag or one label stack entry
constexpr uint16_t kMax8023Length = 0x05DC;  // types up to 1500 are 802.3 lengths
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint16_t kTypeIpv6 = 0x86DD;
constexpr uint32_t kMinClassified = 40;      // an IPv4 payload must exceed this
constexpr uint32_t kMinAyiya = 48;           // an AYIYA payload must exceed this
constexpr uint32_t kUdpHeader = 8;
constexpr uint16_t kAyiyaPort = 5072;
constexpr uint8_t kProtoIpv6 = 41;
constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kProtoTcp = 6;

bool is_tag(uint16_t type) {
    return type == 0x8100 || type == 0x88A8 || type == 0x9100 || type == 0x9200 || type == 0x9300;
}
bool is_mpls(uint16_t type) { return type == 0x8847 || type == 0x8848; }

// Source MAC first, then destination, as the host keeps them; fed to the digest.
void copy_mac_area(ByteView frame, void *record) {
    if (zembrat_mac_offset == 0) return;
    uint8_t *area = static_cast<uint8_t *>(record) + zembrat_mac_offset;
    std::memcpy(area, frame.data() + 6, 6);
    std::memcpy(area + 6, frame.data(), 6);
    MD5_Update(&md5, area, FR_MAC_AREA_SIZE);
}

// Finds the outer IP header behind any number of tags and label stacks.
// Returns its type (IPv4 or IPv6) and position, or false for anything else.
bool walk_framing(ByteView frame, uint16_t type, uint32_t &position, uint16_t &ip_type) {
    for (;;) {
        if (type == kTypeIpv4 || type == kTypeIpv6) {
            ip_type = type;
            return true;
        }
        auto entry = frame.sub(position, kEntry);
        if (is_tag(type)) {
            if (!entry) return false;
            type = *entry->be16(2);
            position += kEntry;
        } else if (is_mpls(type)) {
            if (!entry) return false;
            // Only bits 4-18 of the 20-bit label are looked at: labels 0-15 and
            // 524288-524303 say another entry follows, any other label ends the
            // stack. The bottom-of-stack bit is not consulted.
            const uint8_t b0 = *entry->u8(0), b1 = *entry->u8(1);
            position += kEntry;
            if ((b0 & 0x7F) == 0 && b1 == 0) continue;
            // Only an IP header follows a stack; its version nibble gives its type.
            auto first = frame.u8(position);
            if (!first) return false;
            switch (*first >> 4) {
            case 4: type = kTypeIpv4; break;
            case 6: type = kTypeIpv6; break;
            default: return false;
            }
        } else {
            return false;
        }
    }
}

// Picks the classifier by the host's protocol and ports for the IPv4 packet at
// `position`, and hands it the bytes after the IPv4 header up to the end of
// the captured data (padding included).
void classify_ipv4(ByteView frame, uint32_t position, void *record, TunnelRecord *tunnel) {
    // Bound: with no byte left for the header-length nibble, no classifier runs.
    auto version_ihl = frame.u8(position);
    if (!version_ihl) return;
    const uint32_t header_length = 4u * (*version_ihl & 0x0F);
    uint32_t remaining = frame.length() - position;
    if (header_length > remaining) return;
    remaining -= header_length;
    if (remaining <= kMinClassified) return;
    const uint8_t *data = frame.data() + position + header_length;
    const ByteView payload(data, remaining);

    const auto protocol = record_field<uint8_t>(record, FR_PROTOCOL);
    const bool ayiya_port = record_field<uint16_t>(record, FR_SRC_PORT) == kAyiyaPort ||
                            record_field<uint16_t>(record, FR_DST_PORT) == kAyiyaPort;
    if (protocol == kProtoIpv6) {
        parse_proto41(data, remaining, record, tunnel);
    } else if (protocol == kProtoUdp) {
        const uint32_t after_udp = remaining - kUdpHeader;  // remaining > 40: cannot wrap
        if (!ayiya_port)
            parse_teredo(data + kUdpHeader, after_udp, record, tunnel);
        else if (after_udp > kMinAyiya)
            parse_ayiya(data + kUdpHeader, after_udp, record, tunnel);
    } else if (protocol == kProtoTcp && ayiya_port) {
        // Bound: the data-offset byte (12) lies within the more than 40 bytes
        // tested above; a payload without it runs no classifier.
        auto data_offset = payload.u8(12);
        if (!data_offset) return;
        const uint32_t tcp_header = 4u * (*data_offset >> 4);
        if (tcp_header > remaining) return;
        remaining -= tcp_header;
        if (remaining > kMinAyiya) parse_ayiya(data + tcp_header, remaining, record, tunnel);
    }
}

}  // namespace

extern "C" int parse_eth(const uint8_t *frame_bytes, uint32_t length, void *record,
                         TunnelRecord *tunnel) {
    const ByteView frame(frame_bytes, length);
    auto ether_type = frame.be16(12);  // absent: 13 bytes or fewer
    if (!ether_type) return 1;
    if (*ether_type <= kMax8023Length) return 1;
    copy_mac_area(frame, record);

    uint32_t position = kEthernetHeader;
    uint16_t ip_type = 0;
    if (!walk_framing(frame, *ether_type, position, ip_type)) return 1;

    // The host parses the whole frame, tags and labels included.
    const uint64_t outer_hash = record_process_packet(frame_bytes, length, record);
    if (outer_hash == 0) return 1;
    uint32_t length_copy = length;

    // Bound: the outer TTL or hop limit is read after the host accepted the
    // frame; when the frame ends before it, ttl_hop stays unset and unmarked.
    auto ttl_hop = frame.u8(position + (ip_type == kTypeIpv6 ? 7 : 8));
    if (ttl_hop) {
        tunnel->ttl_hop = *ttl_hop;
        tunnel->valid |= VALID_TTL_HOP;
    }

    // Taken before the classifiers, which move it to the inner payload.
    get_packet_data(&length_copy, &ip6tun_packet_data_offset);
    // Outer IPv6 is not searched for tunnels.
    if (ip_type == kTypeIpv4) classify_ipv4(frame, position, record, tunnel);
    MD5_Update(&md5, &outer_hash, sizeof outer_hash);
    return 0;
}
