// Card packet source: the DMA channels of a capture card, through the shared
// card reader (readers/card/).
#include <cctype>
#include <cstdio>

#include "ip6tun/sources/sources.h"

namespace {

// The reader's interface rule in its own 32 bits: a negative configured id
// (the default of this source) takes each packet's own number, and of any
// other only the low 16 bits count, so both fit whatever the 64-bit value.
int32_t reader_if_id(int64_t interface_id) {
    return interface_id < 0 ? -1 : static_cast<int32_t>(interface_id & 0xFFFF);
}

}  // namespace

uint32_t ip6tun_dmacard_mask(const char *value) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value);
    while (std::isspace(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Unsigned arithmetic wraps, which is the reduction modulo 2^64 and so
    // keeps the low 32 bits of any length of digits exact.
    uint64_t number = 0;
    while (*p >= '0' && *p <= '9') number = number * 10 + (*p++ - '0');
    if (negative) number = 0 - number;
    return static_cast<uint32_t>(number);
}

extern "C" {

int ip6tun_init_dmacard(TunnelInputContext *context, char *value) {
    // A mask that reads as 0 ("0", "abc", "0x3": the mask is decimal)
    // subscribes no channel: the input could never read a packet and would
    // wait for ever, so it is refused before the card is touched.
    const uint32_t mask = ip6tun_dmacard_mask(value);
    if (mask == 0) {
        std::fprintf(stderr,
                     "IP6TUN: dmacard mask '%s' selects no DMA channel (a decimal number, bit i "
                     "for channel i: 3 is channels 0 and 1)\n",
                     value);
        return 1;
    }
    // On a failed subscribe or start the device stays open, as this source
    // is documented to do: the context is never used again.
    const bool ok = zembrat::card_reader::open(
        context->card, {"IP6TUN", context->device_path, mask,
                        reader_if_id(context->interface_id),
                        zembrat::card_reader::OnSetupFailure::keep_open});
    return ok ? 0 : 1;
}

int ip6tun_get_packet_dmacard(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context) {
    zembrat::card_reader::Packet packet;
    if (!context->card.read(&context->card, &packet)) return 1;
    *packet_out = packet.data;
    info->captured_length = packet.length;
    info->timestamp_ns = packet.timestamp_ns;
    info->interface_id = packet.interface_id;
    return 0;
}

int ip6tun_shutdown_dmacard(TunnelInputContext *context) {
    context->card.close(&context->card);
    return 0;
}

}  // extern "C"
