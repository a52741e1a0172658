// The flow key made from the gathered contributions: MD5 over them, halves
// folded, bit 63 set, for every length one packet can feed (one block and
// two, both sides of 55 bytes), and again after the buffer was padded for
// the previous key.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/md5.h>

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

TEST(FlowKey, MatchesMd5ForEveryLengthOnePacketFeeds) {
    uint8_t bytes[kDigestMost];
    // Longest first, so each shorter key follows the padding of a longer one.
    for (size_t length = kDigestMost + 1; length-- > 0;) {
        SCOPED_TRACE(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 37 + length);
        digest_restart();
        // Fed in two pieces, as the parsers feed theirs.
        digest_add(bytes, length / 3);
        digest_add(bytes + length / 3, length - length / 3);
        EXPECT_EQ(digest_flow_key(), reference_key(bytes, length));
    }
}

}  // namespace
}  // namespace core_test
