// The exported parsers of the tunnel plug-in: link layer, inner IPv6 and the
// three tunnel classifiers. Each takes a pointer and the number of bytes
// available there, and reads nothing past them. They keep the parse's state
// in the module (packet_state.h); inside the plug-in the same parsers run on
// a ParseContext (parse_context.h).
#pragma once

#include <cstdint>

#include "plugin_api/plugin_api.h"
#include "ip6tun/tunnel_record.h"

// parse_ipv6 results besides 0 and 1.
inline constexpr int IPV6_WITH_TRAILERS = 66;

extern "C" {
ZEMBRAT_EXPORT int parse_eth(const uint8_t *frame, uint32_t length, void *record,
                             TunnelRecord *tunnel);
ZEMBRAT_EXPORT int parse_ipv6(const uint8_t *header, uint32_t length, void *record,
                              TunnelRecord *tunnel, int trailers_allowed);
ZEMBRAT_EXPORT int parse_teredo(const uint8_t *data, uint32_t length, void *record,
                                TunnelRecord *tunnel);
ZEMBRAT_EXPORT int parse_ayiya(const uint8_t *data, uint32_t length, void *record,
                               TunnelRecord *tunnel);
ZEMBRAT_EXPORT int parse_proto41(const uint8_t *data, uint32_t length, void *record,
                                 TunnelRecord *tunnel);
}

// parse_eth for a frame of any link type the walk reads (DLT_* numbers,
// plugin_api/link_layer.h), as plugin_input_get_flow parses a capture of
// that type; the host's parser must have been told the same type. Not
// exported: for the tests and the fuzz targets.
int parse_link(const uint8_t *frame, uint32_t length, int32_t link_type, void *record,
               TunnelRecord *tunnel);
