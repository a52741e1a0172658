/*
 * Lays out one packet's delivery in memory and takes such a delivery apart again. The writer fills
 * only the 24 bytes in front of the data, and the splitter copies nothing: its result points into
 * the caller's buffer and lasts only as long as those bytes do.
 */
#include "sze2/delivery.h"

#include <cstring>

#include "plugin_api/byte_view.h"
#include "sze2/sze2.h"

namespace sze2 {

namespace {
void put32(uint8_t *at, uint32_t v) { std::memcpy(at, &v, 4); }
}  // namespace

void write_delivery_header(uint8_t *out, uint32_t data_length, uint8_t channel,
                           uint32_t seconds, uint32_t nanoseconds, uint32_t wire_length) {
    // For 60 data bytes this stores 8 + 16 + 60 = 84; the caller keeps the sum within 32 bits.
    put32(out, kDeliveryPrefix + kHwHeaderLength + data_length);
    put32(out + 4, kHwHeaderLength);
    uint8_t *hw = out + kDeliveryPrefix;
    std::memset(hw, 0, kHwHeaderLength);
    hw[SZE2_HW_INTERFACE_AT] = channel;
    put32(hw + SZE2_HW_NANOSECONDS_AT, nanoseconds);
    put32(hw + SZE2_HW_SECONDS_AT, seconds);
    put32(hw + SZE2_HW_WIRE_LENGTH_AT, wire_length);
}

std::optional<Delivery> split_delivery(uint8_t *delivery) {
    if (!delivery) return std::nullopt;
    // The prefix is read first; only then is the length it claims trusted as a view.
    zembrat::ByteView prefix(delivery, kDeliveryPrefix);
    const uint32_t total = *prefix.host32(0);
    const uint32_t hw_length = *prefix.host32(4);
    if (total < kDeliveryPrefix) return std::nullopt;
    zembrat::ByteView whole(delivery, total);
    // The readers rely on the interface, nanoseconds and seconds fields.
    if (hw_length < SZE2_HW_READ_LENGTH) return std::nullopt;
    auto hw = whole.sub(kDeliveryPrefix, hw_length);
    if (!hw) return std::nullopt;
    // The header lies inside the delivery by now, so this sum cannot wrap. A total of 84 with a
    // 16-byte header leaves 60.
    auto data = whole.from(kDeliveryPrefix + hw_length);
    if (!data) return std::nullopt;
    return Delivery{delivery + kDeliveryPrefix + hw_length, data->length(),
                    delivery + kDeliveryPrefix, hw_length};
}

}  // namespace sze2
