// The parse of one frame behind plugin_input_get_flow and parse_eth: walks
// the link layer to the outer IP header (the walk the host's parser shares,
// plugin_api/link_layer.h), has the host parse the frame, and hands outer
// IPv4 payloads to the tunnel classifiers. Inline, so that the per-packet
// entry has it without a call of its own; parse_eth (exported_parsers.cpp)
// is the same parse for the tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <cstring>
#include <netinet/in.h>

#include "plugin_api/byte_view.h"
#include "plugin_api/link_layer.h"
#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"
#include "ip6tun/decoding/parse_context.h"
#include "ip6tun/tunnel_record.h"

namespace ip6tun_frame {

inline constexpr uint32_t kMinClassified = 40;      // an IPv4 payload must exceed this
inline constexpr uint32_t kMinAyiya = 48;           // an AYIYA payload must exceed this
inline constexpr uint32_t kUdpHeader = 8;
inline constexpr uint16_t kAyiyaPort = 5072;

// Source MAC first, then destination, as the host keeps them; part of the
// key. Gathered into the key and stored in the record from there.
inline void copy_mac_area(ParseContext &context, const zembrat::LinkHeader &link) {
    if (zembrat_mac_offset == 0) return;
    uint8_t *area = context.key.mac_area;
    zembrat::copy_mac_area(link, area);
    context.key.has_mac_area = true;
    std::memcpy(static_cast<uint8_t *>(context.record) + zembrat_mac_offset, area, FR_MAC_AREA_SIZE);
}

// Picks the classifier by the host's protocol and ports for the IPv4 packet at
// `position` in `frame`, and hands it the bytes after the IPv4 header up to
// the end of the frame (the captured data, padding included, or the end of a
// PPPoE payload).
inline void classify_ipv4(ParseContext &context, zembrat::ByteView frame, uint32_t position) {
    const void *record = context.record;
    // Bound: with no byte left for the header-length nibble, no classifier runs.
    auto version_ihl = frame.u8(position);
    if (!version_ihl) return;
    const uint32_t header_length = 4u * (*version_ihl & 0x0F);
    uint32_t remaining = frame.length() - position;
    if (header_length > remaining) return;
    remaining -= header_length;
    if (remaining <= kMinClassified) return;
    const zembrat::ByteView payload(frame.data() + position + header_length, remaining);

    const auto protocol = zembrat::record_field<uint8_t>(record, FR_PROTOCOL);
    const bool ayiya_port = zembrat::record_field<uint16_t>(record, FR_SRC_PORT) == kAyiyaPort ||
                            zembrat::record_field<uint16_t>(record, FR_DST_PORT) == kAyiyaPort;
    if (protocol == IPPROTO_IPV6) {
        ip6tun::classify_proto41(context, payload);
    } else if (protocol == IPPROTO_UDP) {
        const zembrat::ByteView after_udp = *payload.from(kUdpHeader);  // remaining > 40
        if (!ayiya_port)
            ip6tun::classify_teredo(context, after_udp);
        else if (after_udp.length() > kMinAyiya)
            ip6tun::classify_ayiya(context, after_udp);
    } else if (protocol == IPPROTO_TCP && ayiya_port) {
        // Bound: the data-offset byte (12) lies within the more than 40 bytes
        // tested above; a payload without it runs no classifier.
        auto data_offset = payload.u8(12);
        if (!data_offset) return;
        const uint32_t tcp_header = 4u * (*data_offset >> 4);
        if (tcp_header > remaining) return;
        remaining -= tcp_header;
        if (remaining > kMinAyiya) ip6tun::classify_ayiya(context, *payload.from(tcp_header));
    }
}

// 0 when the host took the frame as IPv4 or IPv6, whatever the classifiers
// then found; 1 otherwise. The context comes with its frame, record and
// zeroed tunnel block; the frame is of `link_type` (DLT_*), as the host's
// parser was told.
[[gnu::always_inline]] inline int parse_frame(ParseContext &context, int32_t link_type) {
    const zembrat::ByteView captured = context.frame;
    auto link = zembrat::link_header(captured, link_type);
    if (!link) return 1;
    copy_mac_area(context, *link);
    auto ip = zembrat::walk_to_ip(captured, *link);
    if (!ip) return 1;

    // The host parses the whole frame, link header, tags and labels included.
    const uint64_t outer_hash =
        record_process_packet(captured.data(), captured.length(), context.record);
    if (outer_hash == 0) return 1;
    uint32_t length_copy = captured.length();
    // Bytes after a PPPoE payload are padding, not the packet's.
    const zembrat::ByteView frame(captured.data(), ip->end);

    // Bound: the outer TTL or hop limit is read after the host accepted the
    // frame; when the frame ends before it, ttl_hop stays unset and unmarked.
    auto ttl_hop = frame.u8(ip->at + (ip->type == zembrat::kEtherTypeIpv6 ? 7 : 8));
    if (ttl_hop) {
        context.tunnel->ttl_hop = *ttl_hop;
        context.tunnel->valid |= VALID_TTL_HOP;
    }

    // Taken before the classifiers, which move it to the inner payload.
    get_packet_data(&length_copy, &context.payload_offset);
    // Outer IPv6 is not searched for tunnels.
    if (ip->type == zembrat::kEtherTypeIpv4) classify_ipv4(context, frame, ip->at);
    // After the classifiers: a UDP datagram judged not Teredo clears the parts
    // found so far, and its key is this hash alone.
    context.key.outer_hash = outer_hash;
    return 0;
}

}  // namespace ip6tun_frame
