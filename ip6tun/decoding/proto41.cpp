// Recognises IPv6 in IPv4 (protocol 41) and tells its forms apart: 6to4
// (RFC 3056, relay anycast of RFC 3068), ISATAP (RFC 5214), 6over4 (RFC 2529)
// and plain 6in4 (RFC 4213).
#include <cstdint>

#include "plugin_api/byte_view.h"
#include "plugin_api/record_field.h"
#include "ip6tun/decoding/parse_context.h"

namespace {

constexpr uint32_t kRelayAnycast = 0xC0586301;  // 192.88.99.1, host order

// One inner address gives at most one form, the first that matches:
//   2002::/16 is 6to4;
//   else bytes 10-11 = 0x5E 0xFE (the ISATAP interface identifier, any prefix) is ISATAP;
//   else fe80 in bytes 0-1 with bytes 10-11 zero is 6over4 (bytes 2-9 are not looked at).
uint8_t address_form(const uint8_t *a) {
    if (a[0] == 0x20 && a[1] == 0x02) return MECH_6TO4;
    if (a[10] == 0x5E && a[11] == 0xFE) return MECH_ISATAP;
    if (a[0] == 0xFE && a[1] == 0x80 && a[10] == 0 && a[11] == 0) return MECH_6OVER4;
    return 0;
}

}  // namespace

int ip6tun::classify_proto41(ParseContext &context, zembrat::ByteView ipv4_payload) {
    if (decode_inner_ipv6(context, ipv4_payload, false) != 0) return 1;
    const void *record = context.record;
    TunnelRecord *tunnel = context.tunnel;

    // An outer relay anycast address settles 6to4 without looking inside; else
    // source and destination are judged independently and their bits combine.
    if (zembrat::record_field<uint32_t>(record, FR_SRC_IP) == kRelayAnycast ||
        zembrat::record_field<uint32_t>(record, FR_DST_IP4) == kRelayAnycast) {
        tunnel->mechanism |= MECH_6TO4;
    } else {
        tunnel->mechanism |= address_form(tunnel->srcaddr6);
        tunnel->mechanism |= address_form(tunnel->dstaddr6);
    }
    if (tunnel->mechanism == 0) tunnel->mechanism = MECH_6IN4;
    tunnel->valid |= VALID_MECHANISM;

    // The validity word, as it lies in the record now, is part of the flow key.
    context.key.valid_word = tunnel->valid;
    return 0;
}
