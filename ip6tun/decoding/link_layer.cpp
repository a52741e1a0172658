// parse_eth, exported for the tests and the fuzz targets: the same parse of
// one frame as plugin_input_get_flow's (ip6tun/decoding/frame_parse.h).
#include <cstdint>

#include "ip6tun/decoding/frame_parse.h"
#include "ip6tun/decoding/parsers.h"

extern "C" int parse_eth(const uint8_t *frame_bytes, uint32_t length, void *record,
                         TunnelRecord *tunnel) {
    return ip6tun_frame::parse_frame(frame_bytes, length, record, tunnel);
}
