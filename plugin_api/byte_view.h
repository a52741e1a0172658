// A bounds-checked view over captured packet bytes, and a cursor that reads
// a header through it. Every parser reads wire bytes through these and
// nothing else: a read at or past the end of the captured data is a failed
// read, never a memory access.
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

// Reads a header field after field: each read takes the bytes at the
// position and moves past them. A read that would pass the end fails and
// the failure sticks: it and every later read return 0 and the position
// stays, so a parser reads a whole header and asks ok() once.
class ByteCursor {
public:
    explicit ByteCursor(ByteView view, uint32_t position = 0)
        : view_(view), position_(position), ok_(position <= view.length()) {
        if (!ok_) position_ = view.length();
    }

    bool ok() const { return ok_; }
    uint32_t position() const { return position_; }
    uint32_t remaining() const { return view_.length() - position_; }
    // The bytes from the position to the end.
    ByteView rest() const { return ByteView(view_.data() + position_, remaining()); }

    uint8_t u8() { return take(1) ? view_.data()[position_ - 1] : 0; }
    uint16_t be16() { return take(2) ? load_be(2) : 0; }
    uint32_t be32() { return take(4) ? load_be(4) : 0; }
    // `n` bytes (wire order, not copied): their start, or null on failure.
    const uint8_t *bytes(uint32_t n) { return take(n) ? view_.data() + position_ - n : nullptr; }
    void skip(uint32_t n) { take(n); }

private:
    bool take(uint32_t n) {
        if (!ok_ || !view_.has(position_, n)) return ok_ = false;
        position_ += n;
        return true;
    }
    uint32_t load_be(uint32_t n) const {
        uint32_t v = 0;
        for (const uint8_t *p = view_.data() + position_ - n; n > 0; --n) v = (v << 8) | *p++;
        return v;
    }

    ByteView view_;
    uint32_t position_;
    bool ok_;
};

}  // namespace zembrat
