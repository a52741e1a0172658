// Time slices: a flow's packets and bytes spread over the slices its
// duration covers, in whole units that add up to the flow; the automatic
// width keeps the run within its slices and gives what the final width
// would have given from the start.
#include <gtest/gtest.h>

#include <random>

#include "host/output/report/slice_sink.h"
#include "host/output/report/time_slices.h"

namespace {

using host::SliceCounts;
using host::TimeSlices;

constexpr uint64_t kS = 1000000000;

struct Flow {
    uint64_t first, last, packets, bytes;
};

struct SpreadCase {
    const char *what;
    Flow flow;
    uint64_t first_slice;
    std::vector<SliceCounts> slices;  // from first_slice on, 1 s each
};

TEST(TimeSlices, AFlowIsSpreadOverItsSlicesInWholeUnits) {
    const SpreadCase cases[] = {
        {"all packets at one time", {2 * kS + kS / 2, 2 * kS + kS / 2, 3, 300}, 2, {{3, 300}}},
        {"a quarter, a half, a quarter", {kS / 2, 2 * kS + kS / 2, 4, 400}, 0, {{1, 100}, {2, 200}, {1, 100}}},
        // The share before a slice's end is rounded down, so the rest goes to the last slice.
        {"thirds rounded down", {0, 3 * kS, 2, 100}, 0, {{0, 33}, {1, 33}, {1, 34}}},
        // The duration is [first, last): a flow ending on a boundary has nothing after it.
        {"ends on a boundary", {kS, 3 * kS, 2, 20}, 1, {{1, 10}, {1, 10}}},
        {"last before first counts at first", {5 * kS, 4 * kS, 1, 60}, 5, {{1, 60}}},
        // Bytes times nanoseconds pass 64 bits; the total still comes out whole.
        {"large counts", {0, 1000 * kS, 1, uint64_t(1) << 63}, 0, {}},
    };
    for (const auto &c : cases) {
        TimeSlices s(kS);
        s.add("v", c.flow.first, c.flow.last, c.flow.packets, c.flow.bytes);
        std::vector<SliceCounts> got = s.series("v");
        SliceCounts sum;
        for (const auto &g : got) {
            sum.packets += g.packets;
            sum.bytes += g.bytes;
        }
        EXPECT_EQ(sum.packets, c.flow.packets) << c.what;
        EXPECT_EQ(sum.bytes, c.flow.bytes) << c.what;
        if (c.slices.empty()) {  // a thousand slices of 2^63 / 1000, give or take one
            ASSERT_EQ(got.size(), 1000u) << c.what;
            const uint64_t q = (uint64_t(1) << 63) / 1000;
            for (const auto &g : got) EXPECT_TRUE(g.bytes == q || g.bytes == q + 1) << g.bytes;
            continue;
        }
        EXPECT_EQ(s.first_slice(), c.first_slice) << c.what;
        ASSERT_EQ(got.size(), c.slices.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].packets, c.slices[i].packets) << c.what << " slice " << i;
            EXPECT_EQ(got[i].bytes, c.slices[i].bytes) << c.what << " slice " << i;
        }
    }
}

TEST(TimeSlices, ValuesKeepTheirOwnSlices) {
    TimeSlices s(kS);
    s.add("a", 10 * kS, 10 * kS, 1, 10);
    s.add("b", 13 * kS, 14 * kS, 2, 20);
    s.add("a", 12 * kS, 12 * kS, 1, 5);
    EXPECT_EQ(s.first_slice(), 10u);
    ASSERT_EQ(s.slice_count(), 4u);
    EXPECT_EQ(s.value_count(), 2u);
    std::vector<SliceCounts> a = s.series("a"), b = s.series("b"), none = s.series("c");
    EXPECT_EQ(a[0].bytes, 10u);
    EXPECT_EQ(a[1].bytes, 0u);
    EXPECT_EQ(a[2].bytes, 5u);
    EXPECT_EQ(a[3].bytes, 0u);
    EXPECT_EQ(b[3].bytes, 20u);
    EXPECT_EQ(b[3].packets, 2u);
    ASSERT_EQ(none.size(), 4u);
    for (const auto &c : none) EXPECT_EQ(c.bytes, 0u);
}

// Flows over `span` from an odd start, in an order that makes the slices
// grow at both ends.
std::vector<Flow> random_flows(uint64_t start, uint64_t span, size_t n) {
    std::mt19937_64 rng(7);
    std::vector<Flow> flows;
    for (size_t i = 0; i < n; ++i) {
        uint64_t first = start + rng() % span;
        uint64_t last = first + rng() % std::max<uint64_t>(1, std::min<uint64_t>(span / 10, start + span - first));
        flows.push_back({first, last, 1 + rng() % 1000, 40 + rng() % 1000000});
    }
    return flows;
}

TEST(TimeSlices, TheAutomaticWidthIsTheFinalWidthFromTheStart) {
    const uint64_t start = 1700000000 * kS + 123456789;
    for (uint64_t span : {uint64_t(3) * kS / 10, 3 * kS, 29 * kS, 3600 * kS, 40 * 86400 * kS}) {
        const std::vector<Flow> flows = random_flows(start, span, 400);
        TimeSlices automatic;
        for (size_t i = 0; i < flows.size(); ++i) {
            const Flow &f = flows[i];
            automatic.add(i % 3 == 0 ? "x" : "y", f.first, f.last, f.packets, f.bytes);
        }
        EXPECT_TRUE(automatic.automatic());
        EXPECT_LE(automatic.slice_count(), TimeSlices::kMaxAutoSlices) << span;
        if (span >= kS) {
            EXPECT_GE(automatic.slice_count(), 50u) << span;
        }
        bool on_ladder = false;
        for (size_t rung = 0; rung < 40; ++rung)
            on_ladder = on_ladder || host::auto_slice_width(rung) == automatic.width_ns();
        EXPECT_TRUE(on_ladder) << automatic.width_ns();

        // The same flows in reverse at the width chosen.
        TimeSlices fixed(automatic.width_ns());
        for (size_t i = flows.size(); i-- > 0;) {
            const Flow &f = flows[i];
            fixed.add(i % 3 == 0 ? "x" : "y", f.first, f.last, f.packets, f.bytes);
        }
        ASSERT_EQ(fixed.first_slice(), automatic.first_slice()) << span;
        ASSERT_EQ(fixed.slice_count(), automatic.slice_count()) << span;
        for (const char *v : {"x", "y"}) {
            std::vector<SliceCounts> a = automatic.series(v), b = fixed.series(v);
            for (size_t k = 0; k < a.size(); ++k) {
                ASSERT_EQ(a[k].packets, b[k].packets) << span << " " << v << " slice " << k;
                ASSERT_EQ(a[k].bytes, b[k].bytes) << span << " " << v << " slice " << k;
            }
        }
    }
}

TEST(TimeSlices, WidthsForPeople) {
    const std::pair<uint64_t, const char *> cases[] = {
        {20000000, "20 ms"}, {kS, "1 s"},       {120 * kS, "2 min"},        {3600 * kS, "1 h"},
        {86400 * kS, "1 d"}, {kS / 4, "250 ms"}, {kS + kS / 2, "1500 ms"}, {1234, "0.000001234 s"},
    };
    for (const auto &[ns, text] : cases) EXPECT_EQ(host::slice_width_text(ns), text);
}

}  // namespace
