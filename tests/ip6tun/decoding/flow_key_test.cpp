// The flow key made from the key's bytes: MD5 over them, halves folded, bit
// 63 set, for every length one packet can have (one block and two, both
// sides of 55 bytes), and again in a buffer padded for the previous key.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

#include "ip6tun/decoding/flow_key.h"
#include "tests/ip6tun/decoding/core_fixture.h"

namespace core_test {
namespace {

uint64_t reference_key(const uint8_t *bytes, size_t length) {
    uint8_t d[16];
    MD5(bytes, length, d);
    uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i) {
        low = low << 8 | d[i];
        high = high << 8 | d[8 + i];
    }
    return (low ^ high) | (uint64_t{1} << 63);
}

TEST(FlowKey, MatchesMd5ForEveryLengthOnePacketHas) {
    uint8_t bytes[kDigestMost];
    FlowKeyBuffer buffer;
    // Longest first, so each shorter key follows the padding of a longer one.
    for (size_t length = kDigestMost + 1; length-- > 0;) {
        SCOPED_TRACE(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 37 + length);
        std::memcpy(buffer.bytes, bytes, length);
        EXPECT_EQ(digest_flow_key(buffer, length), reference_key(bytes, length));
    }
}

}  // namespace
}  // namespace core_test
