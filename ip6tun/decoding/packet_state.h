// Module state of the tunnel plug-in: what the exported parsers read and
// leave when they are called one by one (the tests and the fuzz targets call
// them so), and the offset of the tunnel block in every record. The parse of
// a packet by plugin_input_get_flow keeps its state in a ParseContext of its
// own and touches none of this but the record offset.
#pragma once

#include <cstdint>

#include "plugin_api/plugin_api.h"
#include "ip6tun/decoding/flow_key.h"
#include "ip6tun/tunnel_record.h"

// The exported parsers' contract keeps the parse's state here: the packet's
// first byte, which parse_ipv6 and the classifiers measure the payload
// offset from (their arguments do not say where the packet starts); the
// payload offset they leave; and the parts of the flow key found so far,
// which each of them extends (the Teredo classifier, judging a datagram not
// Teredo, clears them).
extern const uint8_t *ip6tun_packet_data;
extern uint32_t ip6tun_packet_data_offset;
extern FlowKeyParts ip6tun_key_parts;

extern "C" {
// Set by plugin_input_init; the getters and the process kind find the block by it.
ZEMBRAT_EXPORT extern int32_t ip6tun_input_record_offset;
}

// The bytes of the key parts, as a digest context the caller may finish on
// its own (the tests and the fuzz targets compare it with their expectations).
inline MD5_CTX key_parts_digest(const FlowKeyParts &parts) {
    FlowKeyBuffer buffer;
    const size_t length = serialise_flow_key(parts, buffer);
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, buffer.bytes, length);
    return context;
}
