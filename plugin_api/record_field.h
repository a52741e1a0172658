// Typed access to a field of a host flow record at a byte offset (the FR_*
// offsets of plugin_api.h). Records are the host's: memcpy, so no alignment
// or aliasing is assumed. Shared by the host and the plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zembrat {

template <typename T>
inline T record_field(const void *record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}
template <typename T>
inline void set_record_field(void *record, size_t offset, T v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, sizeof v);
}

// An IPv6 address in a record is four host-order 32-bit words with the last
// four address bytes in the first word (on a little-endian machine, the 16
// wire bytes reversed). Shifts, so the result is the same on any host order.
inline void ip6_to_record(const uint8_t wire[16], void *record, size_t offset) {
    for (int w = 0; w < 4; ++w) {
        const uint8_t *in = wire + 12 - 4 * w;
        const uint32_t v = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) |
                           (uint32_t{in[2]} << 8) | uint32_t{in[3]};
        set_record_field<uint32_t>(record, offset + 4 * w, v);
    }
}
inline void ip6_from_record(const void *record, size_t offset, uint8_t wire[16]) {
    for (int w = 0; w < 4; ++w) {
        const uint32_t v = record_field<uint32_t>(record, offset + 4 * w);
        uint8_t *out = wire + 12 - 4 * w;
        out[0] = static_cast<uint8_t>(v >> 24);
        out[1] = static_cast<uint8_t>(v >> 16);
        out[2] = static_cast<uint8_t>(v >> 8);
        out[3] = static_cast<uint8_t>(v);
    }
}

}  // namespace zembrat
