// Card packet source: the DMA channels of a capture card through libsze2.
#include <cctype>
#include <cstdio>

#include "ip6tun/sources/sources.h"
#include "sze2/sze2.h"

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
    uint32_t interface_mask = ip6tun_dmacard_mask(value);
    uint32_t second_mask = 0;
    context->szedata_handle = szedata_open(context->device_path);
    if (context->szedata_handle == nullptr) {
        std::fputs("IP6TUN: szedata_open failed\n", stderr);
        return 1;
    }
    // On the failures below the device stays open: the context is never used again.
    if (szedata_subscribe3(context->szedata_handle, &interface_mask, &second_mask) != 0) {
        std::fputs("IP6TUN: szedata subscribe failed\n", stderr);
        return 1;
    }
    if (szedata_start(context->szedata_handle) != 0) {
        std::fputs("IP6TUN: szedata start failed\n", stderr);
        return 1;
    }
    return 0;
}

int ip6tun_get_packet_dmacard(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context) {
    uint32_t delivery_length;  // not needed: decode splits the delivery
    unsigned char *delivery = szedata_read_next(context->szedata_handle, &delivery_length);
    if (delivery == nullptr) return 1;
    unsigned char *data = nullptr;
    unsigned char *hw = nullptr;
    uint32_t data_length = 0;
    uint32_t hw_length = 0;
    szedata_decode_packet(delivery, &data, &hw, &data_length, &hw_length);
    // A delivery the library cannot split carries no usable packet.
    if (data == nullptr) return 1;
    sze2_hw_fields fields;
    if (sze2_hw_decode(hw, hw_length, &fields) != 0) {
        std::fputs("IP6TUN: szedata packet without a hardware header\n", stderr);
        return 1;
    }
    *packet_out = data;
    info->captured_length = data_length;
    info->timestamp_ns = fields.timestamp_ns;
    // A negative configured id (the default of this source) takes the card's
    // interface number of each packet.
    info->interface_id = context->interface_id >= 0
                             ? static_cast<uint16_t>(context->interface_id)
                             : fields.interface_id;
    return 0;
}

int ip6tun_shutdown_dmacard(TunnelInputContext *context) {
    szedata_close(context->szedata_handle);
    context->szedata_handle = nullptr;  // a second shutdown must not close a freed handle
    return 0;
}

}  // extern "C"
