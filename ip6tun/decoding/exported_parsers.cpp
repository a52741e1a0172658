// The exported parsers, for the tests and the fuzz targets: each runs the
// plug-in's own parser of its layer on a parse context made from the module
// state (packet_state.h) and leaves the payload offset and the key parts
// there again. plugin_input_get_flow does not come through here.
#include <cstdint>

#include "plugin_api/byte_view.h"
#include "ip6tun/decoding/frame_parse.h"
#include "ip6tun/decoding/packet_state.h"
#include "ip6tun/decoding/parse_context.h"
#include "ip6tun/decoding/parsers.h"

namespace {

using zembrat::ByteView;

// `frame` is the packet from its first byte to the end of the data given.
ParseContext from_module(ByteView frame, void *record, TunnelRecord *tunnel) {
    ParseContext context(frame, record, tunnel);
    context.payload_offset = ip6tun_packet_data_offset;
    context.key = ip6tun_key_parts;
    return context;
}
void to_module(const ParseContext &context) {
    ip6tun_packet_data_offset = context.payload_offset;
    ip6tun_key_parts = context.key;
}

// The packet around the `length` bytes at `data`: from ip6tun_packet_data,
// where the packet whose inner bytes these are starts, to their end. Taken
// by address value, as the inner payload offset is.
ByteView packet_around(const uint8_t *data, uint32_t length) {
    const auto start = reinterpret_cast<uintptr_t>(ip6tun_packet_data);
    const auto end = reinterpret_cast<uintptr_t>(data) + length;
    return ByteView(ip6tun_packet_data, static_cast<uint32_t>(end - start));
}

template <typename Parse>
int parse_in_module(ByteView frame, void *record, TunnelRecord *tunnel, Parse parse) {
    ParseContext context = from_module(frame, record, tunnel);
    const int result = parse(context);
    to_module(context);
    return result;
}

}  // namespace

extern "C" {

// A packet's parse from its first byte: the frame is the packet, and its key
// starts empty, as in plugin_input_get_flow.
int parse_eth(const uint8_t *frame, uint32_t length, void *record, TunnelRecord *tunnel) {
    return parse_link(frame, length, zembrat::kLinkEthernet, record, tunnel);
}

int parse_ipv6(const uint8_t *header, uint32_t length, void *record, TunnelRecord *tunnel,
               int trailers_allowed) {
    return parse_in_module(packet_around(header, length), record, tunnel, [&](ParseContext &context) {
        return ip6tun::decode_inner_ipv6(context, ByteView(header, length), trailers_allowed != 0);
    });
}

int parse_teredo(const uint8_t *data, uint32_t length, void *record, TunnelRecord *tunnel) {
    return parse_in_module(packet_around(data, length), record, tunnel, [&](ParseContext &context) {
        return ip6tun::classify_teredo(context, ByteView(data, length));
    });
}

int parse_ayiya(const uint8_t *data, uint32_t length, void *record, TunnelRecord *tunnel) {
    return parse_in_module(packet_around(data, length), record, tunnel, [&](ParseContext &context) {
        return ip6tun::classify_ayiya(context, ByteView(data, length));
    });
}

int parse_proto41(const uint8_t *data, uint32_t length, void *record, TunnelRecord *tunnel) {
    return parse_in_module(packet_around(data, length), record, tunnel, [&](ParseContext &context) {
        return ip6tun::classify_proto41(context, ByteView(data, length));
    });
}

}  // extern "C"

int parse_link(const uint8_t *frame, uint32_t length, int32_t link_type, void *record,
               TunnelRecord *tunnel) {
    ip6tun_key_parts = FlowKeyParts{};
    return parse_in_module(ByteView(frame, length), record, tunnel, [link_type](ParseContext &context) {
        return ip6tun_frame::parse_frame(context, link_type);
    });
}
