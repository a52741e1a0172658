// Decodes the IPv6 packet inside a tunnel (RFC 8200 fixed header) and the
// Teredo trailers that may follow it inside the UDP payload (RFC 6081).
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

#include "plugin_api/byte_view.h"
#include "process-ip6tun/packet_state.h"
#include "process-ip6tun/parsers.h"

namespace {

using zembrat::ByteView;

constexpr uint32_t kFixedHeader = 40;

// Walks the trailer area (type, length, value; repeated) that fills the whole
// surplus after the inner packet. A type's bit is recorded before its length
// is checked, so a failed walk leaves the bits of what it met.
bool walk_trailers(ByteView area, TunnelRecord *tunnel) {
    // `left` is wide and signed: 2 + a length byte may overshoot the area.
    int64_t left = area.length();
    uint32_t at = 0;
    for (;;) {
        auto type = area.u8(at);
        auto value_length = area.u8(at + 1);
        if (!type || !value_length) return false;
        switch (*type) {
        case 1: tunnel->teredo_trailers |= TRAILER_NONCE; break;
        case 3: tunnel->teredo_trailers |= TRAILER_ALT_ADDRESS; break;
        case 4: tunnel->teredo_trailers |= TRAILER_ND_OPTION; break;
        case 5: tunnel->teredo_trailers |= TRAILER_RANDOM_PORT; break;
        default: return false;
        }
        const uint32_t step = 2u + *value_length;
        left -= step;
        if (left < 0) return false;
        if (left == 0) return true;
        if (left == 1) return false;  // one byte cannot hold a trailer
        at += step;
    }
}

// How many bytes of the transport header are read, by next header; 0: none.
uint32_t transport_bytes_read(uint8_t next_header) {
    switch (next_header) {
    case IPPROTO_ICMP:
    case IPPROTO_ICMPV6: return 2;  // type, code
    case IPPROTO_UDP:
    case IPPROTO_SCTP: return 4;    // ports
    case IPPROTO_TCP: return 14;    // ports .. data offset, flags
    default: return 0;
    }
}

// Reads the transport fields into the record and feeds the ports; returns
// what the header adds to the payload offset.
uint32_t decode_transport(ByteView payload, uint8_t next_header, TunnelRecord *tunnel) {
    // Bound: the transport fields are taken only when the data holds every byte
    // read for that protocol; otherwise none is set and the offset stays at the
    // end of the fixed header (the inner packet itself still counts).
    const uint32_t needed = transport_bytes_read(next_header);
    if (needed == 0) return 0;
    auto fields = payload.sub(0, needed);
    if (!fields) return 0;
    const uint8_t *p = fields->data();

    if (next_header == IPPROTO_ICMP || next_header == IPPROTO_ICMPV6) {
        tunnel->icmp_type_code = static_cast<uint16_t>(*fields->be16(0));
        tunnel->valid |= VALID_ICMP_TYPE_CODE;
        return 4;
    }
    // Ports stay in wire order: the record keeps the two bytes as they came.
    std::memcpy(&tunnel->srcport, p, 2);
    std::memcpy(&tunnel->dstport, p + 2, 2);
    tunnel->valid |= VALID_PORT;
    digest_add(&tunnel->srcport, 2);
    digest_add(&tunnel->dstport, 2);
    switch (next_header) {
    case IPPROTO_UDP: return 8;
    case IPPROTO_SCTP: return 12;
    default:  // TCP
        tunnel->tcp_flags = *fields->u8(13);
        tunnel->valid |= VALID_TCP_FLAGS;
        return 4u * (*fields->u8(12) >> 4);
    }
}

}  // namespace

extern "C" int parse_ipv6(const uint8_t *header, uint32_t length, void *record,
                          TunnelRecord *tunnel, int trailers_allowed) {
    (void)record;
    const ByteView data(header, length);
    auto fixed = data.sub(0, kFixedHeader);
    if (!fixed) return 1;

    // Written before the tests below, so a refused header still shows what it held.
    const uint8_t version = *fixed->u8(0) >> 4;
    const uint8_t next_header = *fixed->u8(6);
    tunnel->ip_version = version;
    tunnel->l4protocol = next_header;
    if (version != 6) return 1;

    const uint32_t remaining = length - kFixedHeader;
    const uint32_t payload_length = *fixed->be16(4);
    int result = 0;
    if (payload_length > remaining) return 1;
    if (payload_length < remaining) {
        if (!trailers_allowed) return 1;
        auto area = data.from(kFixedHeader + payload_length);
        if (!area || area->length() == 1) return 1;
        if (!walk_trailers(*area, tunnel)) return 1;
        tunnel->valid |= VALID_TEREDO_TRAILERS;
        result = IPV6_WITH_TRAILERS;
    }

    tunnel->valid |= VALID_IPV6 | VALID_L4PROTOCOL;
    std::memcpy(tunnel->srcaddr6, fixed->data() + 8, 16);
    std::memcpy(tunnel->dstaddr6, fixed->data() + 24, 16);
    tunnel->hop = *fixed->u8(7);
    tunnel->valid |= VALID_ADDR6 | VALID_HOP;

    digest_add(tunnel->srcaddr6, 16);
    digest_add(tunnel->dstaddr6, 16);
    digest_add(&tunnel->l4protocol, 1);

    // The transport header is read within the data given, trailers included.
    const ByteView payload = *data.from(kFixedHeader);
    const uint32_t transport = decode_transport(payload, next_header, tunnel);

    // Measured from the packet start by address value: the two pointers lie in
    // one packet, and the offset is kept as 32 bits.
    const auto payload_start = reinterpret_cast<uintptr_t>(payload.data());
    const auto packet_start = reinterpret_cast<uintptr_t>(ip6tun_packet_data);
    ip6tun_packet_data_offset = static_cast<uint32_t>(payload_start - packet_start) + transport;
    return result;
}
