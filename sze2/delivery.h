// The layout of one packet as the emulated card delivers it into its buffer,
// all integers in host byte order:
//   0  u32  delivery length: 8 + hardware header length + data length
//   4  u32  hardware header length (16)
//   8       hardware header (the SZE2_HW_* layout of sze2.h)
//   24      packet data
#pragma once

#include <cstdint>
#include <optional>

namespace sze2 {

inline constexpr uint32_t kDeliveryPrefix = 8;
inline constexpr uint32_t kHwHeaderLength = 16;  // the emulated card's; the fields are in sze2.h

struct Delivery {
    uint8_t *data;
    uint32_t data_length;
    uint8_t *hw_header;
    uint32_t hw_header_length;
};

// Writes the prefix and hardware header in front of `data_length` bytes that the
// caller places at `out + kDeliveryPrefix + kHwHeaderLength`.
void write_delivery_header(uint8_t *out, uint32_t data_length, uint8_t channel,
                           uint32_t seconds, uint32_t nanoseconds, uint32_t wire_length);

// Splits a delivery; nullopt when its own lengths do not add up.
std::optional<Delivery> split_delivery(uint8_t *delivery);

}  // namespace sze2
