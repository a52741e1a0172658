// The parse of one packet: what every parser of the tunnel plug-in works on
// and leaves behind, passed by reference from the link layer down to the
// inner IPv6 header. One per packet, made by whoever starts the parse; no
// parser keeps anything of its own between packets.
#pragma once

#include <cstdint>

#include "plugin_api/byte_view.h"
#include "ip6tun/decoding/flow_key.h"
#include "ip6tun/decoding/parsers.h"
#include "ip6tun/tunnel_record.h"

struct ParseContext {
    ParseContext(zembrat::ByteView frame_bytes, void *host_record, TunnelRecord *block)
        : frame(frame_bytes), record(host_record), tunnel(block) {}

    // The packet from its first byte (the link header) to the end of the
    // captured data; payload offsets are counted from its start.
    zembrat::ByteView frame;
    void *record;          // the host's FlowRecord, filled by the host's parser
    TunnelRecord *tunnel;  // its tunnel block, zeroed for this packet
    // The payload's offset in the frame: the host's for the outer packet, then
    // the inner payload's once an inner IPv6 header is decoded.
    uint32_t payload_offset = 0;
    FlowKeyParts key;
};

namespace ip6tun {

// The inner IPv6 packet at `header` (inner_ipv6.cpp): 0, IPV6_WITH_TRAILERS
// (Teredo trailers follow it, accepted only when `trailers_allowed`), or 1.
int decode_inner_ipv6(ParseContext &context, zembrat::ByteView header, bool trailers_allowed);

// The tunnel classifiers, each on the bytes of its encapsulation: 0 when it
// decoded an inner packet (and, for AYIYA and protocol 41, recognised the
// tunnel), 1 otherwise.
int classify_teredo(ParseContext &context, zembrat::ByteView udp_payload);
int classify_ayiya(ParseContext &context, zembrat::ByteView payload);
int classify_proto41(ParseContext &context, zembrat::ByteView ipv4_payload);

}  // namespace ip6tun
