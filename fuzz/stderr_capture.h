// Captures what a plug-in writes to `stderr` during one call, so a target can
// compare the messages with the expected ones. Sanitizer and invariant reports
// go to file descriptor 2 directly and are not captured.
#pragma once

#include <cstdio>
#include <string>

namespace fuzz {

class StderrCapture {
public:
    void begin() {
        if (stream_ == nullptr) {
            stream_ = fmemopen(buffer_, sizeof buffer_ - 1, "w");
            if (stream_ == nullptr) return;
            stderr = stream_;
        }
        std::rewind(stream_);
    }
    std::string end() {
        if (stream_ == nullptr) return {};
        std::fflush(stream_);
        const long n = std::ftell(stream_);
        return std::string(buffer_, n > 0 ? static_cast<size_t>(n) : 0);
    }

private:
    FILE *stream_ = nullptr;
    char buffer_[1 << 17] = {};
};

// The part of a fuzz input before its first zero byte, as a writable string.
inline std::string text_of(const uint8_t *data, size_t size) {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    return std::string(reinterpret_cast<const char *>(data), n);
}

}  // namespace fuzz
