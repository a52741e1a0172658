// A bounds-checked view over captured packet bytes. Every parser reads wire
// bytes through this and nothing else: a read at or past the end of the
// captured data is a failed read, never a memory access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zembrat {

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t *data, uint32_t length) : data_(data), length_(length) {}

    const uint8_t *data() const { return data_; }
    uint32_t length() const { return length_; }
    // Comparing sizes, never forming `at + n` first, so the test cannot wrap.
    bool has(uint32_t at, uint32_t n) const { return at <= length_ && n <= length_ - at; }

    std::optional<uint8_t> u8(uint32_t at) const {
        if (!has(at, 1)) return std::nullopt;
        return data_[at];
    }
    std::optional<uint16_t> be16(uint32_t at) const {
        if (!has(at, 2)) return std::nullopt;
        return static_cast<uint16_t>((uint16_t{data_[at]} << 8) | data_[at + 1]);
    }
    std::optional<uint32_t> be32(uint32_t at) const {
        if (!has(at, 4)) return std::nullopt;
        return (uint32_t{data_[at]} << 24) | (uint32_t{data_[at + 1]} << 16) |
               (uint32_t{data_[at + 2]} << 8) | uint32_t{data_[at + 3]};
    }
    // Host-order load of a little region (for hardware headers); memcpy, no unaligned cast.
    std::optional<uint32_t> host32(uint32_t at) const {
        if (!has(at, 4)) return std::nullopt;
        uint32_t v;
        std::memcpy(&v, data_ + at, 4);
        return v;
    }
    // The bytes from `at` on; empty (and failed) when `at` is past the end.
    std::optional<ByteView> from(uint32_t at) const {
        if (at > length_) return std::nullopt;
        return ByteView(data_ + at, length_ - at);
    }
    std::optional<ByteView> sub(uint32_t at, uint32_t n) const {
        if (!has(at, n)) return std::nullopt;
        return ByteView(data_ + at, n);
    }

private:
    const uint8_t *data_ = nullptr;
    uint32_t length_ = 0;
};

}  // namespace zembrat
