// Decodes the IPv6 packet inside a tunnel (RFC 8200 fixed header) and the
// Teredo trailers that may follow it inside the UDP payload (RFC 6081).
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

#include "plugin_api/byte_view.h"
#include "ip6tun/decoding/parse_context.h"

namespace {

using zembrat::ByteCursor;
using zembrat::ByteView;

// Walks the trailer area (type, length, value; repeated) that fills the whole
// surplus after the inner packet. A type's bit is recorded before its length
// is checked, so a failed walk leaves the bits of what it met.
bool walk_trailers(ByteView area, TunnelRecord *tunnel) {
    ByteCursor trailer(area);
    for (;;) {
        const uint8_t type = trailer.u8(), value_length = trailer.u8();
        if (!trailer.ok()) return false;
        switch (type) {
        case 1: tunnel->teredo_trailers |= TRAILER_NONCE; break;
        case 3: tunnel->teredo_trailers |= TRAILER_ALT_ADDRESS; break;
        case 4: tunnel->teredo_trailers |= TRAILER_ND_OPTION; break;
        case 5: tunnel->teredo_trailers |= TRAILER_RANDOM_PORT; break;
        default: return false;
        }
        trailer.skip(value_length);
        if (!trailer.ok()) return false;
        if (trailer.remaining() == 0) return true;
        if (trailer.remaining() == 1) return false;  // one byte cannot hold a trailer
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

// Reads the transport fields into the record, the ports into the key too;
// returns what the header adds to the payload offset.
uint32_t decode_transport(ByteView payload, uint8_t next_header, TunnelRecord *tunnel,
                          FlowKeyParts &key) {
    // Bound: the transport fields are taken only when the data holds every byte
    // read for that protocol; otherwise none is set and the offset stays at the
    // end of the fixed header (the inner packet itself still counts).
    const uint32_t needed = transport_bytes_read(next_header);
    if (needed == 0 || !payload.has(0, needed)) return 0;
    ByteCursor fields(payload);

    if (next_header == IPPROTO_ICMP || next_header == IPPROTO_ICMPV6) {
        tunnel->icmp_type_code = fields.be16();
        tunnel->valid |= VALID_ICMP_TYPE_CODE;
        return 4;
    }
    // Ports stay in wire order: the record keeps the two bytes as they came.
    std::memcpy(&tunnel->srcport, fields.bytes(2), 2);
    std::memcpy(&tunnel->dstport, fields.bytes(2), 2);
    tunnel->valid |= VALID_PORT;
    key.has_inner_ports = true;
    switch (next_header) {
    case IPPROTO_UDP: return 8;
    case IPPROTO_SCTP: return 12;
    default: {  // TCP
        fields.skip(8);  // sequence and acknowledgement numbers
        const uint32_t data_offset = fields.u8() >> 4;
        tunnel->tcp_flags = fields.u8();
        tunnel->valid |= VALID_TCP_FLAGS;
        return 4u * data_offset;
    }
    }
}

}  // namespace

int ip6tun::decode_inner_ipv6(ParseContext &context, ByteView header, bool trailers_allowed) {
    TunnelRecord *tunnel = context.tunnel;
    ByteCursor fixed(header);
    const uint8_t version = fixed.u8() >> 4;
    fixed.skip(3);  // traffic class, flow label
    const uint32_t payload_length = fixed.be16();
    const uint8_t next_header = fixed.u8();
    const uint8_t hop_limit = fixed.u8();
    const uint8_t *source = fixed.bytes(16);
    const uint8_t *destination = fixed.bytes(16);
    if (!fixed.ok()) return 1;

    // Written before the tests below, so a refused header still shows what it held.
    tunnel->ip_version = version;
    tunnel->l4protocol = next_header;
    if (version != 6) return 1;

    // The transport header is read within the data given, trailers included.
    const ByteView payload = fixed.rest();
    int result = 0;
    if (payload_length > payload.length()) return 1;
    if (payload_length < payload.length()) {
        if (!trailers_allowed) return 1;
        if (!walk_trailers(*payload.from(payload_length), tunnel)) return 1;
        tunnel->valid |= VALID_TEREDO_TRAILERS;
        result = IPV6_WITH_TRAILERS;
    }

    tunnel->valid |= VALID_IPV6 | VALID_L4PROTOCOL;
    std::memcpy(tunnel->srcaddr6, source, 16);
    std::memcpy(tunnel->dstaddr6, destination, 16);
    tunnel->hop = hop_limit;
    tunnel->valid |= VALID_ADDR6 | VALID_HOP;

    // The addresses and next header, as the block now holds them, identify the inner flow.
    context.key.inner = tunnel;

    const uint32_t transport = decode_transport(payload, next_header, tunnel, context.key);

    // Measured from the packet start by address value: the two pointers lie in
    // one packet, and the offset is kept as 32 bits.
    const auto payload_start = reinterpret_cast<uintptr_t>(payload.data());
    const auto packet_start = reinterpret_cast<uintptr_t>(context.frame.data());
    context.payload_offset = static_cast<uint32_t>(payload_start - packet_start) + transport;
    return result;
}
