// The process kind of zembrat-ip6tun, driven through its entry points on
// hand-made flow records: parameter words, country lookups, folds, and
// databases that cannot be opened.
//
// Countries are those the installed country databases give through their own
// lookup tools (geoiplookup, geoiplookup6), written in their ISO 3166
// three-letter form.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_api/plugin_api.h"
#include "ip6tun/process/geoip.h"
#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// The block starts halfway through the record, so the first 256 bytes are free for the host's own
// fields. The same distance taken negatively serves the signed-offset test further down.
constexpr int kTunnelAt = 256;
constexpr size_t kRecordSize = 512;

// Contexts are never freed by design; keeping them here keeps them reachable.
std::vector<void *> &contexts() {
    // A function-local static is built on the first call, so no test depends on the order in which
    // globals are initialised.
    static std::vector<void *> all;
    return all;
}

// Hands init a private writable copy, because it takes a non-const string while the tests pass
// literals. Null stays null and is a different input from "", which becomes a one-byte buffer
// holding just the zero. The copy is gone when this returns, so nothing here may look at the
// parameter text afterwards. A refused string gives null back, and the caller has to check for it.
void *init_with(const char *params) {
    std::vector<char> buffer;
    char *writable = nullptr;
    if (params != nullptr) {
        // The + 1 takes the terminating zero along, which the reader of the copy needs to find the
        // end.
        buffer.assign(params, params + std::strlen(params) + 1);
        writable = buffer.data();
    }
    void *context = plugin_process_init(writable);
    if (context != nullptr) contexts().push_back(context);
    return context;
}

// Runs `body` with the standard error stream sent to a temporary file and
// returns what was written.
template <class Body>
std::string stderr_of(Body &&body) {
    // Flushing before the switch keeps text already buffered out of the sink, where it would break
    // the exact comparisons made on the result.
    std::fflush(stderr);
    FILE *sink = std::tmpfile();
    // The saved duplicate is the only way back to the real stream once descriptor 2 is replaced.
    // Redirecting the descriptor, not the FILE, also catches output that bypasses stdio.
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    body();
    // Text still in the stdio buffer must reach the sink before descriptor 2 is switched back, or
    // it would go to the real stream and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // The sink shares its file position with the duplicate that was written through, so it stands
    // at the end of the text and has to be rewound before reading.
    std::rewind(sink);
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(sink)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(sink);
    return text;
}

in6_addr ipv6(const char *text) {
    in6_addr address;
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    return address;
}

uint32_t ipv4_host(const char *text) {
    in_addr address;
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return ntohl(address.s_addr);
}

// The host's form of an IPv6 address: four host-order words, the last four
// address bytes in the first word.
void store_host_words(uint8_t *at, const char *text) {
    const in6_addr address = ipv6(text);
    for (int word = 0; word < 4; ++word) {
        // Word 0 starts at address byte 12, word 1 at 8, word 2 at 4 and word 3 at 0. For
        // 2001:db8:102:304:506:708:90a:b0c the first word stored is therefore 0x090A0B0C and the
        // last is 0x20010DB8.
        const uint8_t *b = address.s6_addr + 12 - 4 * word;
        // Shifts give the word's numeric value independently of the machine; the copy below then
        // stores it in the machine's own order, which is what makes it a host-order word.
        const uint32_t value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                               (uint32_t{b[2]} << 8) | uint32_t{b[3]};
        std::memcpy(at + 4 * word, &value, 4);
    }
}

// A host flow record with the tunnel block inside; every byte starts from a
// pattern so a stray write shows.
struct Flow {
    // The alignment carries over to offset 256, and to offset 0 for the negative-offset test, so a
    // TunnelRecord can be laid over the bytes at either place.
    alignas(8) uint8_t bytes[kRecordSize];

    Flow() {
        // Since 7 is odd, any 256 consecutive bytes get distinct values (3, 10, 17 and so on)
        // before the pattern repeats. A copy from a nearby wrong place thus changes the bytes it
        // lands on.
        for (size_t i = 0; i < kRecordSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        // The pattern would otherwise leave arbitrary validity bits set, and create and update
        // decide by those bits what to do.
        tunnel().valid = 0;
    }
    TunnelRecord &tunnel() { return *reinterpret_cast<TunnelRecord *>(bytes + kTunnelAt); }

    // Writes the addresses of the carrying flow in the host's form. Any version other than 4 is
    // laid out as IPv6. The destination has a separate offset for each layout, while the source
    // starts at FR_SRC_IP in both.
    void outer(int version, const char *src, const char *dst) {
        bytes[FR_IP_VERSION] = static_cast<uint8_t>(version);
        if (version == 4) {
            const uint32_t s = ipv4_host(src), d = ipv4_host(dst);
            std::memcpy(bytes + FR_SRC_IP, &s, 4);
            std::memcpy(bytes + FR_DST_IP4, &d, 4);
        } else {
            store_host_words(bytes + FR_SRC_IP, src);
            store_host_words(bytes + FR_DST_IP6, dst);
        }
    }
    // Inner addresses are stored in network order, unlike the host's words above. The validity
    // bits are left alone, so a test can supply addresses without VALID_ADDR6 and see whether they
    // are wrongly looked up.
    void inner(const char *src, const char *dst) {
        const in6_addr s = ipv6(src), d = ipv6(dst);
        std::memcpy(tunnel().srcaddr6, s.s6_addr, 16);
        std::memcpy(tunnel().dstaddr6, d.s6_addr, 16);
    }
};

// A country field as text; it must hold its terminating zero.
std::string country(const char (&field)[4]) {
    // The search is bounded by the field's four bytes, so a field lacking its zero is reported as
    // a failure without reading into its neighbour. Bytes behind the zero are ignored: "-"
    // followed by a zero compares as "-".
    const size_t length = strnlen(field, 4);
    EXPECT_LT(length, 4u) << "country field without its zero";
    return std::string(field, length);
}

// Compares two records byte by byte, skipping the tunnel-block ranges in
// `may_change` (pairs of offset and width).
void expect_same_except(const Flow &before, const Flow &after,
                        std::vector<std::pair<size_t, size_t>> may_change, const char *what) {
    // Offsets in the list count from the start of the tunnel block, not of the record, so {54, 1}
    // excuses record byte 310. An empty list demands that the whole record is unchanged. The
    // assertion ends this helper at the first difference, but the calling test goes on.
    for (size_t i = 0; i < kRecordSize; ++i) {
        bool skipped = false;
        for (auto [offset, width] : may_change)
            if (i >= kTunnelAt + offset && i < kTunnelAt + offset + width) skipped = true;
        if (!skipped) {
            ASSERT_EQ(before.bytes[i], after.bytes[i]) << what << ": byte " << i << " changed";
        }
    }
}

// Stands in for a successful input init by publishing the record offset that create and update use
// to find the tunnel block. The value is global, so it is put back to 0 after each test to keep
// one test from steering the next.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ip6tun_input_record_offset = kTunnelAt; }
    void TearDown() override { ip6tun_input_record_offset = 0; }
};

// ---- Parameter words ----

TEST_F(ProcessTest, ParameterWords) {
    // The last four members have defaults because rows with a refused word end at the null context
    // and never compare them.
    struct Case {
        const char *params;
        bool accepted;
        const char *message;  // exact standard error
        int geo_regular = 0, geo_ip6tun = 0;
        bool v4_open = false, v6_open = false;
    };
    // The two flags say which lookups are wanted; the two open columns say which databases that
    // takes. Inner addresses are IPv6, so with no_geo_regular the IPv4 database stays closed,
    // while outer flows may be of either version and need both.
    const Case cases[] = {
        {nullptr, true, "", 1, 1, true, true},
        {"", true, "", 1, 1, true, true},
        {",,,", true, "", 1, 1, true, true},
        {"no_geo", true, "", 0, 0, false, false},
        {"no_geo_regular", true, "", 0, 1, false, true},
        // Outer IPv6 flows still need the IPv6 database.
        {"no_geo_ip6tun", true, "", 1, 0, true, true},
        {"no_geo_regular,no_geo_ip6tun", true, "", 0, 0, false, false},
        {",no_geo_ip6tun,,no_geo_regular,", true, "", 0, 0, false, false},
        {"no_geo_regular,no_geo_regular", true, "", 0, 1, false, true},
        {"no_geo=1", false, "IP6TUN: Unknown parameter 'no_geo=1'\n"},
        {"NO_GEO", false, "IP6TUN: Unknown parameter 'NO_GEO'\n"},
        {"no_geo ", false, "IP6TUN: Unknown parameter 'no_geo '\n"},
        {" no_geo", false, "IP6TUN: Unknown parameter ' no_geo'\n"},
        {"no_ge", false, "IP6TUN: Unknown parameter 'no_ge'\n"},
        {"no_geo_ip6tunnel", false, "IP6TUN: Unknown parameter 'no_geo_ip6tunnel'\n"},
        // The first unknown word ends the reading; the message names that word alone.
        {"no_geo,bogus,other", false, "IP6TUN: Unknown parameter 'bogus'\n"},
    };
    for (const Case &c : cases) {
        const std::string label = c.params ? std::string("'") + c.params + "'" : "null";
        void *context = nullptr;
        const std::string message = stderr_of([&] { context = init_with(c.params); });
        // The comparison is exact, so accepted strings must leave standard error empty. This needs
        // both country databases to be installed where the test runs.
        EXPECT_EQ(message, c.message) << label;
        // An assertion, not an expectation: the code below reads through the context and could not
        // go on with an unexpected null.
        ASSERT_EQ(context != nullptr, c.accepted) << label;
        if (!c.accepted) continue;
        const auto *geo = static_cast<const GeoContext *>(context);
        EXPECT_EQ(geo->geo_regular, c.geo_regular) << label;
        EXPECT_EQ(geo->geo_ip6tun, c.geo_ip6tun) << label;
        EXPECT_EQ(geo->geoip_v4 != nullptr, c.v4_open) << label;
        EXPECT_EQ(geo->geoip_v6 != nullptr, c.v6_open) << label;
    }
}

// Ties the help text to the parser by feeding each advertised word back to init. A renamed or
// added word has to change in both places, and in the count at the end.
TEST_F(ProcessTest, HelpNamesOnlyAcceptedWords) {
    const PluginDescriptor *desc = plugin_process_desc();
    const std::string help = desc->help;
    ASSERT_FALSE(help.empty());
    EXPECT_NE(help.back(), '\n');
    // Every parameter line of the help ("\tword  description") names a word init takes.
    int words = 0;
    // The search resumes one past the tab just handled, so a tab anywhere in the text counts as
    // the start of a parameter word, including one inside a description.
    for (size_t tab = help.find('\t'); tab != std::string::npos; tab = help.find('\t', tab + 1)) {
        // The word runs from behind the tab to the next space. With the tab at 10 and the space at
        // 17 it has 17 - 10 - 1 = 6 characters, the length of "no_geo".
        const size_t end = help.find(' ', tab);
        const std::string word = help.substr(tab + 1, end - tab - 1);
        std::string message;
        void *context = nullptr;
        message = stderr_of([&] { context = init_with(word.c_str()); });
        EXPECT_NE(context, nullptr) << word;
        EXPECT_EQ(message, "") << word;
        ++words;
    }
    // Without the count, a help text holding no tabs would pass the loop unchecked.
    EXPECT_EQ(words, 3);
}

// ---- New flows ----

constexpr uint32_t kDecodedTunnel = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL |
                                    VALID_MECHANISM | VALID_HOP | VALID_TTL_HOP;

// Runs create on a fresh record per row and checks three things: the countries written, the
// validity bits added, and that no other byte moved. Outer lookups depend on the parameters and
// the IP version, inner ones on the parameters and VALID_ADDR6.
TEST_F(ProcessTest, CreateLooksUpOuterAndInnerAddresses) {
    struct Case {
        const char *what;
        const char *params;
        int version;
        const char *outer_src, *outer_dst;
        uint32_t valid;  // tunnel block's bits before the call
        const char *inner_src, *inner_dst;
        // Expected countries; null: the pair and its bit are left as they were.
        const char *regular_src, *regular_dst;
        const char *ip6tun_src, *ip6tun_dst;
    };
    // Rows without VALID_ADDR6 still carry inner addresses, some with a known country, so a lookup
    // that ignored the bit would write a pair the row does not expect. Source and destination
    // mostly differ in country, which exposes a swap.
    const Case cases[] = {
        {"IPv4 flow without a tunnel", "", 4, "147.229.2.90", "202.12.27.33", VALID_TTL_HOP,
         "2001:200::1", "2001:718:1:101::3", "CZE", "JPN", nullptr, nullptr},
        {"IPv4 addresses unknown to the database", "", 4, "10.0.0.1", "192.0.2.1", VALID_TTL_HOP,
         "2001:200::1", "2001:200::1", "-", "-", nullptr, nullptr},
        {"IPv4 known and unknown", "", 4, "193.0.6.139", "127.0.0.1", 0, "::", "::", "NLD", "-",
         nullptr, nullptr},
        {"IPv6 flow", "", 6, "2001:718:1:101::3", "2001:200::1", VALID_TTL_HOP, "::", "::", "CZE",
         "JPN", nullptr, nullptr},
        {"IPv6 unknown and known", "", 6, "2001:db8::1", "2001:4860:4860::8888", 0, "::", "::",
         "-", "USA", nullptr, nullptr},
        {"tunnel with inner addresses", "", 4, "8.8.8.8", "193.0.6.139", kDecodedTunnel,
         "2001:200::1", "2001:610:0:800d::10", "USA", "NLD", "JPN", "NLD"},
        {"tunnel with unknown inner addresses", "", 4, "202.12.27.33", "10.1.2.3", kDecodedTunnel,
         "fe80::1", "2001:db8::1", "JPN", "-", "-", "-"},
        {"VALID_ADDR6 alone is enough", "", 4, "147.229.2.90", "147.229.2.90", VALID_ADDR6,
         "2001:4860:4860::8888", "2001:718:1:101::3", "CZE", "CZE", "USA", "CZE"},
        {"inner header refused: no inner lookup", "", 4, "147.229.2.90", "8.8.8.8",
         kDecodedTunnel & ~VALID_ADDR6, "2001:200::1", "2001:200::1", "CZE", "USA", nullptr,
         nullptr},
        {"no_geo_regular: inner only", "no_geo_regular", 4, "8.8.8.8", "193.0.6.139",
         kDecodedTunnel, "2001:200::1", "2001:610:0:800d::10", nullptr, nullptr, "JPN", "NLD"},
        {"no_geo_ip6tun: outer only", "no_geo_ip6tun", 4, "8.8.8.8", "193.0.6.139",
         kDecodedTunnel, "2001:200::1", "2001:610:0:800d::10", "USA", "NLD", nullptr, nullptr},
        {"no_geo_ip6tun: outer IPv6 still looked up", "no_geo_ip6tun", 6, "2001:610:0:800d::10",
         "2001:4860:4860::8888", kDecodedTunnel, "2001:200::1", "2001:200::1", "NLD", "USA",
         nullptr, nullptr},
        {"no_geo: record unchanged", "no_geo", 4, "8.8.8.8", "193.0.6.139", kDecodedTunnel,
         "2001:200::1", "2001:610:0:800d::10", nullptr, nullptr, nullptr, nullptr},
        {"both partial words: record unchanged", "no_geo_regular,no_geo_ip6tun", 6,
         "2001:718:1:101::3", "2001:200::1", kDecodedTunnel, "2001:200::1", "2001:200::1",
         nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        void *context = init_with(c.params);
        ASSERT_NE(context, nullptr) << c.what;
        Flow flow;
        flow.outer(c.version, c.outer_src, c.outer_dst);
        flow.tunnel().valid = c.valid;
        flow.inner(c.inner_src, c.inner_dst);
        // The snapshot is taken after all set-up and directly before the call, so any difference
        // found later comes from create.
        const Flow before = flow;

        plugin_process_create(context, flow.bytes);

        // Starts from the bits the record already had: create must add its own bits and keep the
        // others.
        uint32_t want_valid = c.valid;
        // The validity word is exempt from the byte comparison because its full value is checked
        // separately below.
        std::vector<std::pair<size_t, size_t>> written = {{offsetof(TunnelRecord, valid), 4}};
        if (c.regular_src) {
            want_valid |= VALID_GEOIP_REGULAR;
            EXPECT_EQ(country(flow.tunnel().geoip_regular_src), c.regular_src) << c.what;
            EXPECT_EQ(country(flow.tunnel().geoip_regular_dst), c.regular_dst) << c.what;
            // One range of 8 covers both countries, since the destination's four bytes follow the
            // source's (offsets 70 and 74 in the block). When the row expects no pair the range is
            // not added, and the old bytes must survive.
            written.push_back({offsetof(TunnelRecord, geoip_regular_src), 8});
        }
        if (c.ip6tun_src) {
            want_valid |= VALID_GEOIP_IP6TUN;
            EXPECT_EQ(country(flow.tunnel().geoip_ip6tun_src), c.ip6tun_src) << c.what;
            EXPECT_EQ(country(flow.tunnel().geoip_ip6tun_dst), c.ip6tun_dst) << c.what;
            written.push_back({offsetof(TunnelRecord, geoip_ip6tun_src), 8});
        }
        EXPECT_EQ(flow.tunnel().valid, want_valid) << c.what;
        expect_same_except(before, flow, written, c.what);
    }
}

TEST(GeoipRebuild, HostWordsBackToNetworkOrder) {
    // Sixteen distinct bytes, so any word or byte out of place shows.
    const char *text = "2001:db8:102:304:506:708:90a:b0c";
    // The words are written by the same helper that fills the flow records, and the rebuild has to
    // undo it: the first word, 0x090A0B0C, must come out as the last four address bytes.
    uint8_t stored[16];
    store_host_words(stored, text);
    const in6_addr rebuilt = geoip_ipv6_from_host_words(stored);
    const in6_addr wanted = ipv6(text);
    EXPECT_EQ(0, std::memcmp(rebuilt.s6_addr, wanted.s6_addr, 16));
}

TEST(GeoipCopyCode, AtMostThreeCharactersAndAZero) {
    struct Case {
        const char *code;
        const char *stored;
    };
    // A missing code and an empty one both become "-". A two-letter code is kept as it is, and a
    // longer one is cut to three so that its zero still fits the four-byte field.
    const Case cases[] = {
        {nullptr, "-"}, {"", "-"}, {"CZE", "CZE"}, {"A1", "A1"}, {"ABCDEFG", "ABC"},
    };
    for (const Case &c : cases) {
        // Six bytes hold the four-byte field with one guard on either side. "ABCDEFG" must leave
        // '#', 'A', 'B', 'C', zero, '#'.
        char area[6];
        std::memset(area, '#', sizeof area);
        geoip_copy_code(area + 1, c.code);
        EXPECT_STREQ(area + 1, c.stored) << (c.code ? c.code : "null");
        EXPECT_EQ(area[0], '#');
        EXPECT_EQ(area[5], '#') << "wrote past the field";
    }
}

// ---- Folds ----

TEST_F(ProcessTest, FoldMergesFlagFieldsPresentInBoth) {
    // Bits that have no part in the fold. Rows set them on one or both sides to show that they
    // neither enable a merge nor get copied across.
    constexpr uint32_t kOther = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_PORT |
                                VALID_MECHANISM | VALID_GEOIP_REGULAR | VALID_GEOIP_IP6TUN |
                                VALID_TTL_HOP | VALID_HOP;
    constexpr uint32_t T = VALID_TCP_FLAGS, H = VALID_TEREDO_HEADERS, R = VALID_TEREDO_TRAILERS;
    struct Case {
        const char *what;
        uint32_t target_valid, source_valid;
        uint8_t tcp_flags, teredo_headers, teredo_trailers;  // target's afterwards
    };
    // Target starts with 0x02 / 1 / 1, the source holds 0x10 / 2 / 8.
    const Case cases[] = {
        {"all three in both", kOther | T | H | R, kOther | T | H | R, 0x12, 3, 9},
        {"TCP flags in both", kOther | T, T, 0x12, 1, 1},
        {"TCP flags in target only", kOther | T | H | R, kOther | H | R, 0x02, 3, 9},
        {"TCP flags in source only", kOther | H | R, kOther | T | H | R, 0x02, 3, 9},
        {"headers in both", H, H, 0x02, 3, 1},
        {"headers in target only", kOther | T | H, kOther | T, 0x12, 1, 1},
        {"headers in source only", kOther | T, kOther | T | H, 0x12, 1, 1},
        {"trailers in both", R, R, 0x02, 1, 9},
        {"trailers in target only", kOther | R | H, kOther | H, 0x02, 3, 1},
        {"trailers in source only", kOther | H, kOther | R | H, 0x02, 3, 1},
        {"bits split between the records", T | H, R, 0x02, 1, 1},
        {"nothing valid", 0, 0, 0x02, 1, 1},
    };
    // The merge is a bitwise OR done separately for each flag field, and needs that field's bit in
    // both records: 0x02 | 0x10 = 0x12, 1 | 2 = 3 and 1 | 8 = 9. If either bit is missing, the
    // target keeps its starting value.
    for (const Case &c : cases) {
        Flow target, source;
        for (Flow *flow : {&target, &source}) {
            flow->outer(4, "147.229.2.90", "202.12.27.33");
            std::memcpy(flow->tunnel().geoip_regular_src, "CZE", 4);
            std::memcpy(flow->tunnel().geoip_regular_dst, "JPN", 4);
            std::memcpy(flow->tunnel().geoip_ip6tun_src, "NLD", 4);
            std::memcpy(flow->tunnel().geoip_ip6tun_dst, "-", 2);
        }
        target.tunnel().valid = c.target_valid;
        target.tunnel().tcp_flags = 0x02;
        target.tunnel().teredo_headers = TEREDO_HDR_ORIGIN;
        target.tunnel().teredo_trailers = TRAILER_NONCE;
        source.tunnel().valid = c.source_valid;
        source.tunnel().tcp_flags = 0x10;
        source.tunnel().teredo_headers = TEREDO_HDR_AUTH;
        source.tunnel().teredo_trailers = TRAILER_RANDOM_PORT;
        // Source's countries differ from the target's: none of them may travel.
        std::memcpy(source.tunnel().geoip_regular_src, "USA", 4);
        const Flow target_before = target, source_before = source;

        // The context is null on purpose: a fold has to work from the two records and the
        // published offset alone.
        plugin_process_update(nullptr, target.bytes, source.bytes);

        EXPECT_EQ(target.tunnel().tcp_flags, c.tcp_flags) << c.what;
        EXPECT_EQ(target.tunnel().teredo_headers, c.teredo_headers) << c.what;
        EXPECT_EQ(target.tunnel().teredo_trailers, c.teredo_trailers) << c.what;
        // The second range is 2 wide because the trailers byte follows the headers byte (68 and
        // 69). The validity word is not excused, so the target must not take over bits that just
        // the source has.
        expect_same_except(target_before, target,
                           {{offsetof(TunnelRecord, tcp_flags), 1},
                            {offsetof(TunnelRecord, teredo_headers), 2}},
                           c.what);
        expect_same_except(source_before, source, {}, c.what);
    }
}

// The offset is signed: a tunnel block may lie before the pointer the host passes.
TEST(ProcessOffset, NegativeOffsetIsSignExtended) {
    // Init runs before the offset is set below, so this also shows that create and update use the
    // offset as it stands when they are called.
    void *context = init_with("");
    ASSERT_NE(context, nullptr);
    Flow target, source;
    // The pointers passed to the host side now stand at the middle of the buffer and the blocks at
    // its start, the reverse of the layout Flow's own helpers assume. That is why the addresses
    // and flags are stored by hand here.
    uint8_t *target_record = target.bytes + kTunnelAt;
    uint8_t *source_record = source.bytes + kTunnelAt;
    auto *t = reinterpret_cast<TunnelRecord *>(target.bytes);
    auto *s = reinterpret_cast<TunnelRecord *>(source.bytes);
    target_record[FR_IP_VERSION] = 4;
    const uint32_t src = ipv4_host("193.0.6.139"), dst = ipv4_host("202.12.27.33");
    std::memcpy(target_record + FR_SRC_IP, &src, 4);
    std::memcpy(target_record + FR_DST_IP4, &dst, 4);
    // Set explicitly because Flow cleared the word at offset 256, not this one, which still holds
    // the fill pattern.
    t->valid = VALID_TCP_FLAGS;
    t->tcp_flags = 0x02;
    s->valid = VALID_TCP_FLAGS;
    s->tcp_flags = 0x10;

    // Taken as unsigned, -256 would widen to 4294967040 and put the block almost 4 GiB past the
    // record.
    ip6tun_input_record_offset = -kTunnelAt;
    plugin_process_create(context, target_record);
    plugin_process_update(context, target_record, source_record);
    // This test has no fixture to restore the offset, so it does so itself.
    ip6tun_input_record_offset = 0;

    // VALID_ADDR6 is not set, so create adds the outer pair's bit alone, and the later update
    // leaves the word as it is.
    EXPECT_EQ(t->valid, VALID_TCP_FLAGS | VALID_GEOIP_REGULAR);
    EXPECT_EQ(country(t->geoip_regular_src), "NLD");
    EXPECT_EQ(country(t->geoip_regular_dst), "JPN");
    EXPECT_EQ(t->tcp_flags, 0x12);
}

// ---- Databases that cannot be opened, in a child process ----

// Points libGeoIP at `dir` (it must come before the library's first open in
// the process, hence the fresh child), runs init, and describes what it saw
// on standard error: the databases opened and the countries of one IPv4 and
// one IPv6 flow, each carrying a tunnel.
[[noreturn]] void init_in_directory(const char *dir, const char *params) {
    // libGeoIP keeps the pointer it is given and does not copy the text, so the buffer must
    // outlive this call; it also takes a non-const char pointer.
    static char directory[4096];
    std::snprintf(directory, sizeof directory, "%s", dir);
    GeoIP_setup_custom_directory(directory);
    // The death tests calling this use no fixture, so the child publishes the offset itself.
    ip6tun_input_record_offset = kTunnelAt;
    void *context = init_with(params);
    if (context == nullptr) {
        std::fputs("no context\n", stderr);
        // Leaving with 0 here and at the end reserves exit code 1 for init giving up on a
        // database.
        std::exit(0);
    }
    const auto *geo = static_cast<const GeoContext *>(context);
    std::fprintf(stderr, "v4 %s, v6 %s\n", geo->geoip_v4 ? "open" : "closed",
                 geo->geoip_v6 ? "open" : "closed");
    // One flow of each version with the same inner tunnel shows separately what a closed IPv4 or
    // IPv6 database costs.
    for (int version : {4, 6}) {
        Flow flow;
        if (version == 4)
            flow.outer(4, "147.229.2.90", "202.12.27.33");
        else
            flow.outer(6, "2001:718:1:101::3", "2001:200::1");
        flow.inner("2001:200::1", "2001:718:1:101::3");
        flow.tunnel().valid = kDecodedTunnel;
        plugin_process_create(context, flow.bytes);
        const TunnelRecord &t = flow.tunnel();
        // The validity bits are consulted before the country fields, which otherwise hold just the
        // fill pattern. The joined strings are temporaries, but they live until the whole call has
        // finished, so their c_str pointers hold.
        std::fprintf(stderr, "IPv%d flow: outer %s, inner %s\n", version,
                     (t.valid & VALID_GEOIP_REGULAR)
                         ? (country(t.geoip_regular_src) + ">" + country(t.geoip_regular_dst)).c_str()
                         : "none",
                     (t.valid & VALID_GEOIP_IP6TUN)
                         ? (country(t.geoip_ip6tun_src) + ">" + country(t.geoip_ip6tun_dst)).c_str()
                         : "none");
    }
    std::exit(0);
}

TEST(ProcessDatabases, UnopenableDatabaseEndsTheProcess) {
    // Re-executed children start with a library that has opened nothing yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // These are matched as endings, which leaves room for other text before them, such as messages
    // from the library itself.
    const char *v4_fatal = "Error loading GeoIP v4 database\n";
    const char *v6_fatal = "Error loading GeoIP v6 database\n";

    EXPECT_EXIT(init_in_directory(GEOIP_EMPTY_DIR, ""), ExitedWithCode(1), EndsWith(v4_fatal));
    EXPECT_EXIT(init_in_directory(GEOIP_EMPTY_DIR, "no_geo_ip6tun"), ExitedWithCode(1),
                EndsWith(v4_fatal));
    // The IPv4 database is not wanted, so it is not tried.
    EXPECT_EXIT(init_in_directory(GEOIP_EMPTY_DIR, "no_geo_regular"), ExitedWithCode(1),
                AllOf(EndsWith(v6_fatal), Not(HasSubstr("v4"))));
    // Here the IPv4 database opens and the IPv6 one fails; because inner lookups are wanted, that
    // is still fatal.
    EXPECT_EXIT(init_in_directory(GEOIP_V4_ONLY_DIR, ""), ExitedWithCode(1), EndsWith(v6_fatal));
}

// The counterpart of the test above: the same directories, with parameters under which init must
// not end the process. Matching the complete output also proves that nothing else was reported.
TEST(ProcessDatabases, RunsOnWhereNoDatabaseIsNeeded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(init_in_directory(GEOIP_EMPTY_DIR, "no_geo"), ExitedWithCode(0),
                Eq("v4 closed, v6 closed\n"
                   "IPv4 flow: outer none, inner none\n"
                   "IPv6 flow: outer none, inner none\n"));
    // A refused word returns before any database is tried.
    EXPECT_EXIT(init_in_directory(GEOIP_EMPTY_DIR, "bogus"), ExitedWithCode(0),
                Eq("IP6TUN: Unknown parameter 'bogus'\nno context\n"));
    // Outer lookups without the IPv6 database: IPv4 flows get countries,
    // outer IPv6 flows none, and the run goes on.
    EXPECT_EXIT(init_in_directory(GEOIP_V4_ONLY_DIR, "no_geo_ip6tun"), ExitedWithCode(0),
                Eq("IP6TUN: GeoIP v6 database not available, outer IPv6 flows get no "
                   "countries\n"
                   "v4 open, v6 closed\n"
                   "IPv4 flow: outer CZE>JPN, inner none\n"
                   "IPv6 flow: outer none, inner none\n"));
}

}  // namespace
