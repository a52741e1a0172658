// The field registry and the formatting services field callbacks call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/services/field_registry.h"
#include "plugin_api/plugin_api.h"

namespace {

// The arguments after the field are start, length and capacity. The result is the number of bytes
// copied, or -1 for arguments it refuses.
TEST(RecordUniversalGet, CopiesAtMostTheCapacity) {
    const uint8_t field[6] = {1, 2, 3, 4, 5, 6};
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    // Start 1 and length 4 select the bytes 2, 3, 4, 5. The 0xEE still at buffer[4] shows that
    // nothing is written after them, although the capacity is 8.
    EXPECT_EQ(record_universal_get(buffer, field, 1, 4, 8, 0), 4);
    EXPECT_EQ(0, std::memcmp(buffer, field + 1, 4));
    EXPECT_EQ(buffer[4], 0xEE);

    std::memset(buffer, 0xEE, sizeof buffer);
    // A field longer than the capacity is cut to 3 bytes here, whereas the text formatters below
    // return -1 when their output does not fit.
    EXPECT_EQ(record_universal_get(buffer, field, 0, 6, 3, 0), 3);
    EXPECT_EQ(buffer[3], 0xEE) << "wrote past the capacity";

    EXPECT_EQ(record_universal_get(nullptr, field, 0, 6, 8, 0), -1);
    EXPECT_EQ(record_universal_get(buffer, field, -1, 2, 8, 0), -1);
    EXPECT_EQ(record_universal_get(buffer, field, 0, -2, 8, 0), -1);
}

// The first byte is the most significant: 0x01 0xBB is 1 * 256 + 187 = 443.
TEST(RecordUniversalGetTxtNum, ReadsTheFieldInNetworkOrder) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char *text;
    };
    const Case cases[] = {
        {{0x01, 0xBB}, "443"},  // a port stored as it came off the wire
        {{0x13, 0xD0}, "5072"},
        {{0x00}, "0"},
        {{0xFF}, "255"},
        {{0x00, 0x00, 0x01, 0x00}, "256"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
    };
    for (const auto &c : cases) {
        char buffer[32];
        // With no zero in the buffer beforehand, the string comparison holds only if the formatter
        // ends its text itself.
        std::memset(buffer, 'x', sizeof buffer);
        int n = record_universal_get_txt_num(buffer, c.bytes.data(), 0, int32_t(c.bytes.size()), 32);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(n, int(std::strlen(c.text)));
    }
    const uint8_t port[4] = {9, 9, 0x00, 0x35};
    char buffer[8];
    EXPECT_EQ(record_universal_get_txt_num(buffer, port, 2, 2, 8), 2);
    EXPECT_STREQ(buffer, "53") << "start is honoured";
    // The bytes 9, 9 read as 9 * 256 + 9 = 2313, which needs five bytes with the zero.
    EXPECT_EQ(record_universal_get_txt_num(buffer, port, 0, 2, 2), -1) << "no room for 2313 and its zero";
    // A length of 0 or 9 is refused; the table above goes up to eight bytes, the widest that fits
    // 64 bits.
    EXPECT_EQ(record_universal_get_txt_num(buffer, port, 0, 0, 8), -1);
    EXPECT_EQ(record_universal_get_txt_num(buffer, port, 0, 9, 8), -1);
}

TEST(RecordUniversalGetTxtIp, FormatsFourAndSixteenBytes) {
    const uint8_t v4[4] = {192, 0, 2, 33};
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    char buffer[64];
    EXPECT_EQ(record_universal_get_txt_ip(buffer, v4, 0, 4, 64), 10);
    EXPECT_STREQ(buffer, "192.0.2.33");
    EXPECT_EQ(record_universal_get_txt_ip(buffer, v6, 0, 16, 64), 12);
    EXPECT_STREQ(buffer, "2001:db8::42");
    // Eight bytes are neither an IPv4 nor an IPv6 address.
    EXPECT_EQ(record_universal_get_txt_ip(buffer, v6, 0, 8, 64), -1);
    // The text has ten characters, so eleven bytes are needed.
    EXPECT_EQ(record_universal_get_txt_ip(buffer, v4, 0, 4, 10), -1) << "no room for the zero";
}

// The registry test only compares the addresses of these callbacks and never calls them.
int always_valid(void *, const void *) { return 1; }
int length_two(void *, const void *) { return 2; }
int fill_nothing(void *, const void *, void *, int32_t) { return 0; }

TEST(GetterAdd, AppendsInRegistrationOrder) {
    host::FieldRegistry registry;
    int context = 0;
    EXPECT_EQ(getter_add(&registry, "FIRST", 2, &context, always_valid, length_two, fill_nothing,
                         fill_nothing),
              0);
    EXPECT_EQ(getter_add(&registry, "SECOND", 16, nullptr, always_valid, length_two, fill_nothing,
                         nullptr),
              0);
    // A null registry gives -1, and the size check below shows that the two earlier entries are
    // all there is.
    EXPECT_EQ(getter_add(nullptr, "LOST", 1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(registry.fields.size(), 2u);
    EXPECT_EQ(registry.fields[0].name, "FIRST");
    EXPECT_EQ(registry.fields[0].length, 2);
    // The context is kept as the caller's own pointer, not as a copy of the int.
    EXPECT_EQ(registry.fields[0].context, &context);
    EXPECT_EQ(registry.fields[0].validity, &always_valid);
    EXPECT_EQ(registry.fields[0].value_length, &length_two);
    EXPECT_EQ(registry.fields[1].name, "SECOND");
    // A null callback is accepted and stored as null.
    EXPECT_EQ(registry.fields[1].value_fill_txt, nullptr);
}

}  // namespace
