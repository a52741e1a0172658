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

}  // namespace zembrat
