// Recognises Teredo, IPv6 in UDP (RFC 4380): steps over the origin-indication
// and authentication headers, decodes the inner packet, and judges whether the
// datagram is Teredo at all.
#include <cstdint>

#include "plugin_api/byte_view.h"
#include "plugin_api/record_field.h"
#include "ip6tun/decoding/parse_context.h"

namespace {

using zembrat::ByteCursor;
using zembrat::ByteView;

constexpr uint32_t kMinInner = 40;
constexpr uint32_t kOriginLength = 8;
constexpr uint32_t kAuthFixedLength = 13;  // 4 + nonce 8 + confirmation 1
constexpr uint16_t kDnsPort = 53;

bool masked_link_local(const uint8_t *address) {
    return (address[0] & 0xFE) == 0xFE && (address[1] & 0x80) == 0x80;
}

// The datagram is Teredo when, in this order:
//   the inner source begins with 0x20 0x01 (only these 16 bits, not 2001::/32), or
//   the inner destination does;
//   otherwise an outer port 53 means DNS, not Teredo;
//   otherwise the inner source, then the destination, has first byte & 0xFE == 0xFE
//   and second byte & 0x80 == 0x80 (fe80::/9 and ff80::/9, not fe80::/10).
// Anything else is not Teredo.
bool plausibly_teredo(const TunnelRecord *tunnel, const void *record) {
    if (tunnel->srcaddr6[0] == 0x20 && tunnel->srcaddr6[1] == 0x01) return true;
    if (tunnel->dstaddr6[0] == 0x20 && tunnel->dstaddr6[1] == 0x01) return true;
    if (zembrat::record_field<uint16_t>(record, FR_SRC_PORT) == kDnsPort ||
        zembrat::record_field<uint16_t>(record, FR_DST_PORT) == kDnsPort)
        return false;
    return masked_link_local(tunnel->srcaddr6) || masked_link_local(tunnel->dstaddr6);
}

}  // namespace

int ip6tun::classify_teredo(ParseContext &context, ByteView udp_payload) {
    if (udp_payload.length() < kMinInner) return 1;
    TunnelRecord *tunnel = context.tunnel;
    ByteCursor cursor(udp_payload);

    // Headers in any order and number, known by their first two bytes; the bits
    // are set before the header's length is checked against the data.
    for (;;) {
        ByteCursor header = cursor;
        const uint8_t b0 = header.u8(), b1 = header.u8();
        if (!header.ok() || b0 != 0x00 || b1 > 0x01) break;
        uint32_t header_length = kOriginLength;
        if (b1 == 0x00) {
            tunnel->teredo_headers |= TEREDO_HDR_ORIGIN;
        } else {
            tunnel->teredo_headers |= TEREDO_HDR_AUTH;
            const uint8_t client_id = header.u8(), auth_value = header.u8();
            if (!header.ok()) {
                tunnel->valid |= VALID_TEREDO_HEADERS;
                return 1;
            }
            header_length = kAuthFixedLength + client_id + auth_value;
        }
        tunnel->valid |= VALID_TEREDO_HEADERS;
        cursor.skip(header_length);
        if (!cursor.ok() || cursor.remaining() < kMinInner) return 1;
    }

    const int inner = decode_inner_ipv6(context, cursor.rest(), true);
    if (inner != 0 && inner != IPV6_WITH_TRAILERS) return 1;

    if (plausibly_teredo(tunnel, context.record)) {
        tunnel->mechanism |= MECH_TEREDO;
        tunnel->valid |= VALID_MECHANISM;
        return 0;
    }
    // Not Teredo: every field is withdrawn at once, and so is every part of the
    // key found so far, the MAC area included; the link layer then adds the
    // outer flow hash, which alone makes the key.
    tunnel->valid = 0;
    context.key = FlowKeyParts{};
    return 0;
}
