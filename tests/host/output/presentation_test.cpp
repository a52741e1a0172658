// The presentation table: names of every bit and code, combinations and
// bits without a name, times in each format, durations, shortened
// addresses, and registered fields read through their callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "host/services/field_registry.h"
#include "host/output/presentation.h"
#include "host/output/tunnel_presentation.h"
#include "registered_fields_fixture.h"

namespace {

// Fixed inputs go through the host's text functions and the exact strings are compared, mostly
// from a local table of cases walked by one loop. The order of calls matters in two places: both
// tests that use TUN_ names call register_presentation() before asking for any text, and the time
// test changes the process's TZ variable and puts it back before it ends. The last test reaches
// the same names by another path, through a registered field whose callbacks hand over raw bytes
// or text.
TEST(Presentation, NamesOfBitsAndCodes) {
    host::tunnel::register_presentation();
    struct Case {
        const char *field;
        uint64_t value;
        const char *text;
    };
    // Set bits are joined with a plus sign, and bits without a name are gathered into one hex
    // number at the end: 0xC1 is 1 (teredo) plus 0xC0, so "teredo+0xc0". The order is not always
    // by value, since 6 is 2 + 4 yet 6to4 comes before isatap. TCP flags are eight fixed columns,
    // highest bit first, with a dot for a clear bit. The ICMP value has the type in its high byte
    // and the code in its low byte, so 0x0304 is "3/4".
    const std::vector<Case> cases{
        {"TUN_TYPE", 1, "teredo"},
        {"TUN_TYPE", 2, "isatap"},
        {"TUN_TYPE", 4, "6to4"},
        {"TUN_TYPE", 8, "ayiya"},
        {"TUN_TYPE", 16, "6in4"},
        {"TUN_TYPE", 32, "6over4"},
        {"TUN_TYPE", 6, "6to4+isatap"},  // a 6to4 source, an ISATAP destination
        {"TUN_TYPE", 36, "6to4+6over4"},
        {"TUN_TYPE", 34, "isatap+6over4"},
        {"TUN_TYPE", 0, "none"},
        {"TUN_TYPE", 0x40, "0x40"},
        {"TUN_TYPE", 0xC1, "teredo+0xc0"},
        {"TUN_TEREDO_HDRS", 1, "origin"},
        {"TUN_TEREDO_HDRS", 2, "auth"},
        {"TUN_TEREDO_HDRS", 3, "origin+auth"},
        {"TUN_TEREDO_HDRS", 6, "auth+0x4"},
        {"TUN_TEREDO_TRLS", 1, "nonce"},
        {"TUN_TEREDO_TRLS", 2, "alt-addr"},
        {"TUN_TEREDO_TRLS", 4, "nd-option"},
        {"TUN_TEREDO_TRLS", 8, "random-port"},
        {"TUN_TEREDO_TRLS", 15, "nonce+alt-addr+nd-option+random-port"},
        {"TUN_TEREDO_TRLS", 0x19, "nonce+random-port+0x10"},
        {"tcp_flags", 0x00, "........"},
        {"tcp_flags", 0x01, ".......F"},
        {"tcp_flags", 0x02, "......S."},
        {"tcp_flags", 0x04, ".....R.."},
        {"tcp_flags", 0x08, "....P..."},
        {"tcp_flags", 0x10, "...A...."},
        {"tcp_flags", 0x20, "..U....."},
        {"tcp_flags", 0x40, ".E......"},
        {"tcp_flags", 0x80, "C......."},
        {"tcp_flags", 0x12, "...A..S."},
        {"TUN_TCP_FLAGS", 0x18, "...AP..."},
        {"TUN_TCP_FLAGS", 0xFF, "CEUAPRSF"},
        {"protocol", 6, "TCP"},
        {"protocol", 41, "IPv6"},
        {"TUN_PROTOCOL", 58, "ICMP6"},
        {"TUN_PROTOCOL", 17, "UDP"},
        {"protocol", 253, "253"},
        {"protocol", 0, "HOPOPT"},
        {"TUN_PROTOCOL", 0, "HOPOPT"},  // an inner packet with a hop-by-hop header
        {"TUN_PROTOCOL", 59, "NoNxt"},
        {"TUN_ICMP_TYPE_CODE", 0x8000, "128/0"},
        {"TUN_ICMP_TYPE_CODE", 0x0304, "3/4"},
        {"time_first", 1700000000123456789ull, "2023-11-14T22:13:20.123Z"},
        {"time_last", 0, "1970-01-01T00:00:00.000Z"},
        // Fields the table does not know are their numbers.
        {"TUN_HOP", 64, "64"},
        {"packets", 1234567, "1234567"},
        {"SOME_FUTURE_FIELD", 6, "6"},
        {"tun_type", 6, "6"},  // names are exact
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::present_value(c.field, c.value), c.text) << c.field << " " << c.value;
    // A separate question from the text itself: present_value() answers for any name in the cases
    // above, with a plain number when it has no entry, so only presents() tells a caller whether
    // the table knows the field.
    for (const char *f : {"TUN_TYPE", "TUN_TEREDO_HDRS", "TUN_TEREDO_TRLS", "tcp_flags", "TUN_TCP_FLAGS",
                          "protocol", "TUN_PROTOCOL", "TUN_ICMP_TYPE_CODE", "time_first", "time_last"})
        EXPECT_TRUE(host::presents(f)) << f;
    // The near miss "tun_type" is here because lookup is by exact case.
    for (const char *f : {"TUN_HOP", "packets", "tun_type", "TUN_SRC_IPv6", "SRC_COUNTRY"})
        EXPECT_FALSE(host::presents(f)) << f;
}

TEST(Presentation, TimesInEachFormat) {
    // Central European time without the system's zone files: CET, and CEST
    // from the last Sunday of March to the last Sunday of October.
    const char *saved = std::getenv("TZ");
    // Copied before setenv(), which may invalidate the pointer that getenv() returned. Afterwards
    // the pointer is only tested for null, to tell an unset variable from an empty one.
    const std::string saved_tz = saved ? saved : "";
    // POSIX counts offsets west of Greenwich as positive, so CET-1 is one hour ahead of UTC.
    // M3.5.0 is the last Sunday of March, and the change back in October is at 03:00 local time
    // because of the "/3".
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library takes up a changed TZ here; without the call, local times could still use the
    // zone read earlier.
    tzset();
    using host::TimeFormat;
    // The fraction is one nanosecond short of a full second, so rounding to milliseconds would
    // carry into 22:13:21.
    constexpr uint64_t kWinter = 1700000000999999999ull;  // 2023-11-14 22:13:20.999... UTC
    constexpr uint64_t kSummer = 1690000000123000000ull;  // 2023-07-22 04:26:40.123 UTC
    // Zero point for relative times, 123 ms before kSummer, which therefore shows as "0.123".
    constexpr uint64_t kOrigin = 1690000000000000000ull;
    struct Case {
        uint64_t ns;
        TimeFormat format;
        bool with_date;
        const char *text;
    };
    // Local winter time is UTC plus one hour (22:13 to 23:13) and summer time plus two (04:26 to
    // 06:26). Epoch and relative texts have no date to drop. 115 days are 115 * 86400 = 9936000
    // seconds. Relative times are cut toward zero, so 999 ns before the origin gives "0.000"
    // without a minus sign.
    const std::vector<Case> cases{
        {kWinter, TimeFormat::Utc, true, "2023-11-14T22:13:20.999Z"},  // truncated, not rounded
        {951782400000000000ull, TimeFormat::Utc, true, "2000-02-29T00:00:00.000Z"},
        {kWinter, TimeFormat::Utc, false, "22:13:20.999Z"},
        {kWinter, TimeFormat::Local, true, "2023-11-14 23:13:20.999"},
        {kSummer, TimeFormat::Local, true, "2023-07-22 06:26:40.123"},
        {kSummer, TimeFormat::Local, false, "06:26:40.123"},
        {kWinter, TimeFormat::Epoch, true, "1700000000.999"},
        {kWinter, TimeFormat::Epoch, false, "1700000000.999"},
        {kSummer, TimeFormat::Relative, true, "0.123"},
        {kOrigin, TimeFormat::Relative, true, "0.000"},
        {kOrigin + 86400000000000ull * 115, TimeFormat::Relative, true, "9936000.000"},
        {kOrigin - 250000000, TimeFormat::Relative, true, "-0.250"},  // a packet before the first, out of order
        {kOrigin - 999, TimeFormat::Relative, true, "0.000"},         // less than a millisecond before it
    };
    for (const Case &c : cases) {
        const std::string text = host::time_text(c.ns, c.format, kOrigin, c.with_date);
        EXPECT_EQ(text, c.text) << c.ns << " in format " << int(c.format);
        // Fits its column: the dates exactly, relative times up to 115 days.
        if (c.format != TimeFormat::Relative) EXPECT_EQ(text.size(), host::time_text_width(c.format, c.with_date));
        else EXPECT_LE(text.size(), host::time_text_width(c.format, c.with_date)) << c.text;
    }
    // Must run before TZ is restored: with the test's zone still set, a default of local time
    // would show 23:13 and fail.
    EXPECT_EQ(host::time_text(kWinter), "2023-11-14T22:13:20.999Z") << "UTC unless asked";
    // Later tests share the process and its environment. The checks above are EXPECT, not ASSERT,
    // so a failed comparison still reaches the restore.
    if (saved) setenv("TZ", saved_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    for (auto [name, format] : {std::pair{"utc", TimeFormat::Utc}, {"local", TimeFormat::Local},
                                {"epoch", TimeFormat::Epoch}, {"relative", TimeFormat::Relative}}) {
        TimeFormat parsed = TimeFormat::Utc;
        EXPECT_TRUE(host::parse_time_format(name, parsed)) << name;
        EXPECT_EQ(parsed, format) << name;
    }
    // Epoch differs from the Utc that "UTC" might be taken for, so a refused name that still wrote
    // a result would be noticed. Upper case and a trailing space are both refused.
    TimeFormat unchanged = TimeFormat::Epoch;
    for (const char *bad : {"UTC", "gmt", "", "relative "}) EXPECT_FALSE(host::parse_time_format(bad, unchanged));
    EXPECT_EQ(unchanged, TimeFormat::Epoch);
}

TEST(Presentation, DurationsAsHoursMinutesSeconds) {
    struct Case {
        uint64_t first, last;
        const char *text;
    };
    // The first row is 12345678901 ns, cut to 12.345 seconds. A last time before the first counts
    // as zero, where a plain unsigned subtraction would wrap to a huge duration. The final row is
    // 119992.028 s: 33 hours are 118800, 19 minutes are 1140, and 52.028 remain.
    const std::vector<Case> cases{
        {1000000000, 13345678901, "0:00:12.345"},
        {5, 5, "0:00:00.000"},
        {9, 5, "0:00:00.000"},  // last before first
        {0, 59999999999, "0:00:59.999"},
        {0, 60000000000, "0:01:00.000"},
        {0, 3600000000000ull, "1:00:00.000"},
        {0, 119992028000000ull, "33:19:52.028"},  // past a day, hours go on
    };
    for (const Case &c : cases) EXPECT_EQ(host::duration_text(c.first, c.last), c.text) << c.last - c.first;
}

TEST(Presentation, ShortenKeepsStartAndEnd) {
    struct Case {
        const char *text;
        size_t width;
        const char *shown;
    };
    // Two dots take the place of the middle, and the remaining width is split between start and
    // end, with an odd character going to the start. Width 16 leaves 14, seven on each side; width
    // 17 leaves 15, eight and seven. At width 3 the text is simply cut, while 4 is enough for
    // "a..h".
    const std::vector<Case> cases{
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", 16, "2001:0:..ff:fdd2"},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", 17, "2001:0:4..ff:fdd2"},
        {"2002:4637:d5d3::4637:d5d3", 24, "2002:4637:d..::4637:d5d3"},
        {"2001:db8::1", 16, "2001:db8::1"},
        {"fe80::200:5efe:c000:22d", 23, "fe80::200:5efe:c000:22d"},  // exactly the width
        {"192.0.2.45", 16, "192.0.2.45"},
        {"", 16, ""},
        {"abcdefgh", 3, "abc"},
        {"abcdefgh", 4, "a..h"},
    };
    for (const auto &c : cases) {
        std::string shown = host::shorten_middle(c.text, c.width);
        EXPECT_EQ(shown, c.shown) << c.text << " at " << c.width;
        EXPECT_LE(shown.size(), c.width);
    }
}

TEST(Presentation, ScaledCountsFitTheirWidth) {
    struct Case {
        uint64_t value;
        size_t width;
        const char *shown;
    };
    // A number that fits is shown in full; otherwise it is scaled by powers of 1000, with one
    // decimal if there is room. 123456789 is "123.5M" in six columns, but five have no room for
    // the decimal. Rounding may move to the next unit: 999999 becomes "1.0M", not "1000k", which
    // would also fit in five columns.
    const std::vector<Case> cases{
        {0, 5, "0"},
        {99999, 5, "99999"},
        {100000, 5, "100k"},
        {123456, 6, "123456"},
        {1234567, 6, "1.2M"},
        {123456789, 6, "123.5M"},
        {123456789, 5, "123M"},
        {999999, 5, "1.0M"},
        {999499, 5, "999k"},
        {UINT64_MAX, 6, "18.4E"},
        {UINT64_MAX, 4, "18E"},
    };
    for (const auto &c : cases) {
        std::string shown = host::scaled_count(c.value, c.width);
        EXPECT_EQ(shown, c.shown) << c.value << " at " << c.width;
        // Checked apart from the text so that a wrong expectation in the table cannot hide a
        // column overflow.
        EXPECT_LE(shown.size(), c.width);
    }
}

using fields_fixture::fake_fill;
using fields_fixture::fake_fill_txt;
using fields_fixture::fake_validity;
using fields_fixture::FakeField;

TEST(Presentation, RegisteredFieldsThroughTheirCallbacks) {
    host::tunnel::register_presentation();
    uint16_t type_code = 0x0100;  // type 1, code 0, in host order as the plug-in stores it
    std::vector<uint8_t> host_order(2);
    // Copying the bytes keeps the machine's own byte order, so the expected "1/0" holds on either
    // endianness.
    std::memcpy(host_order.data(), &type_code, 2);
    struct Case {
        const char *name;
        FakeField fake;
        // An empty optional means that the field is absent from the record, which differs from an
        // empty or unreadable text.
        std::optional<std::string> shown;
    };
    std::vector<Case> cases{
        {"TUN_TYPE", {{6}, "6"}, "6to4+isatap"},
        {"TUN_TEREDO_TRLS", {{9}, "9"}, "nonce+random-port"},
        {"TUN_TCP_FLAGS", {{0x11}, "17"}, "...A...F"},
        {"TUN_ICMP_TYPE_CODE", {host_order, "256"}, "1/0"},
        {"TUN_TYPE", {{6}, "6", 0}, std::nullopt},  // absent
        {"TUN_SRC_IPv6", {{}, "2001:db8::1"}, "2001:db8::1"},  // not in the table: its text fill
        {"TUN_HOP", {{64}, "64"}, "64"},
        {"TUN_TYPE", {{6, 6, 6}, "6"}, "?"},  // a raw length the table cannot read
    };
    for (auto &c : cases) {
        // The context points into the case, so the case must outlive the field. The same 1 is
        // given for every row, even those with two or three raw bytes; the fill callback returns
        // the real count. A null record will do because the fakes never look at it.
        host::RegisteredField f{c.name, 1, &c.fake, fake_validity, nullptr, fake_fill, fake_fill_txt};
        EXPECT_EQ(host::present_registered(f, nullptr), c.shown) << c.name;
    }
    // A country: the raw fill used as text brings its zero, and the bytes after it are not shown.
    FakeField country{{}, std::string("CZE\0", 4)};
    // fake_fill stands in the text slot too, so the text arrives as four raw bytes, the last of
    // them zero, and no terminator is added after them.
    host::RegisteredField f{"SRC_COUNTRY", 4, &country, fake_validity, nullptr, fake_fill, fake_fill};
    // Setting the bytes after building the field works because the field holds a pointer to the
    // fake, not a copy.
    country.raw = {'C', 'Z', 'E', 0};
    EXPECT_EQ(host::present_registered(f, nullptr), "CZE");
}

}  // namespace
