// Top-N statistics over a small list of flows: the counts and shares per
// value, each order, ties, N larger and smaller than the values, field
// combinations, absent fields, and the printed table.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/output/flow_stats.h"

namespace {

using host::FlowStats;
using host::StatsOrder;
using Values = std::vector<std::optional<std::string>>;

// One input row. An empty `value` stands for a field the flow does not have, which the reports
// show as "(none)".
struct Flow {
    std::optional<std::string> value;
    uint64_t packets, bytes;
};

// teredo: 3 flows, 30 packets, 3000 bytes; 6to4: 1 flow, 50 packets, 2000
// bytes; absent: 2 flows, 10 packets, 9000 bytes; ayiya: 1 flow, 1 packet,
// 100 bytes.
const std::vector<Flow> kFlows{
    {"teredo", 10, 1000}, {std::nullopt, 5, 4500}, {"6to4", 50, 2000}, {"teredo", 10, 1000},
    {"ayiya", 1, 100},    {"teredo", 10, 1000},    {std::nullopt, 5, 4500},
};

// Builds a fresh FlowStats from kFlows on each call, so one test's reports cannot affect
// another's. It returns a value, so it has to use EXPECT_TRUE: gtest's ASSERT macros work only in
// functions returning void.
FlowStats fed() {
    FlowStats s({"TUN_TYPE"});
    for (const auto &f : kFlows) EXPECT_TRUE(s.add({f.value}, f.packets, f.bytes));
    return s;
}

// Takes the first value of each row, which is the whole key in the tests with a single field; at()
// throws if a row came without values.
std::vector<std::string> order_of(const host::StatsReport &r) {
    std::vector<std::string> out;
    for (const auto &row : r.top) out.push_back(row.values.at(0));
    return out;
}

// The same flows rank differently by each count: bytes run 9000, 3000, 2000, 100 and packets 50,
// 30, 10, 1. By flows, 6to4 and ayiya tie at one each, and 6to4 goes first with its larger byte
// and packet counts.
TEST(FlowStats, TopByEachOrder) {
    FlowStats s = fed();
    using V = std::vector<std::string>;
    EXPECT_EQ(order_of(s.report(10, StatsOrder::Bytes)), (V{"(none)", "teredo", "6to4", "ayiya"}));
    EXPECT_EQ(order_of(s.report(10, StatsOrder::Packets)), (V{"6to4", "teredo", "(none)", "ayiya"}));
    // teredo has most flows; (none) and 6to4... (none) has 2 flows, 6to4 1.
    EXPECT_EQ(order_of(s.report(10, StatsOrder::Flows)), (V{"teredo", "(none)", "6to4", "ayiya"}));

    // report() can be called repeatedly on the same statistics. Its totals cover every flow added,
    // the absent ones included: 30 + 50 + 10 + 1 = 91 packets.
    host::StatsReport r = s.report(10, StatsOrder::Bytes);
    EXPECT_EQ(r.distinct, 4u);
    EXPECT_EQ(r.total.flows, 7u);
    EXPECT_EQ(r.total.packets, 91u);
    EXPECT_EQ(r.total.bytes, 14100u);
    EXPECT_EQ(r.others.flows, 0u) << "N larger than the values: nothing left out";
    // Row 1 is teredo only because this report is ordered by bytes.
    const auto &teredo = r.top[1];
    EXPECT_EQ(teredo.counts.flows, 3u);
    EXPECT_EQ(teredo.counts.packets, 30u);
    EXPECT_EQ(teredo.counts.bytes, 3000u);
    // Since no row was left out, the shares of each count must add up to 100; the tolerance is for
    // floating-point rounding of the separate divisions.
    double flows = 0, packets = 0, bytes = 0;
    for (const auto &row : r.top) {
        flows += host::stats_share(row.counts.flows, r.total.flows);
        packets += host::stats_share(row.counts.packets, r.total.packets);
        bytes += host::stats_share(row.counts.bytes, r.total.bytes);
    }
    EXPECT_NEAR(flows, 100.0, 1e-9);
    EXPECT_NEAR(packets, 100.0, 1e-9);
    EXPECT_NEAR(bytes, 100.0, 1e-9);
    EXPECT_NEAR(host::stats_share(teredo.counts.bytes, r.total.bytes), 100.0 * 3000 / 14100, 1e-9);
}

// Rows beyond N are summed into `others`, so top and others together still make the total. By
// bytes the first two are (none) and teredo, which leaves 50 + 1 packets and 2000 + 100 bytes.
TEST(FlowStats, TopNLeavesTheRestAsOthers) {
    host::StatsReport r = fed().report(2, StatsOrder::Bytes);
    ASSERT_EQ(r.top.size(), 2u);
    EXPECT_EQ(r.others.flows, 2u);  // 6to4 and ayiya
    EXPECT_EQ(r.others.packets, 51u);
    EXPECT_EQ(r.others.bytes, 2100u);
    // With N = 0 no row is listed and `others` takes the whole total. Statistics that were fed
    // nothing give an empty top list even with N = 5.
    EXPECT_EQ(fed().report(0, StatsOrder::Bytes).others.bytes, 14100u);
    EXPECT_TRUE(FlowStats({"x"}).report(5, StatsOrder::Bytes).top.empty());
}

// The flows order shows which count breaks a tie first: each port has one flow, and 443 (500
// bytes, 10 packets) comes before 22 (400 bytes, 20 packets), so bytes are compared before
// packets. 80 is added before 53 yet listed after it, so the order of arrival does not decide.
TEST(FlowStats, TiesGoToTheOtherCountsThenTheValue) {
    FlowStats s({"dst_port"});
    s.add({"443"}, 10, 500);
    s.add({"80"}, 20, 500);  // same bytes, more packets: first by bytes
    s.add({"53"}, 20, 500);  // same bytes and packets as 80: the smaller text first
    s.add({"22"}, 20, 400);
    using V = std::vector<std::string>;
    EXPECT_EQ(order_of(s.report(10, StatsOrder::Bytes)), (V{"53", "80", "443", "22"}));
    EXPECT_EQ(order_of(s.report(10, StatsOrder::Flows)), (V{"53", "80", "443", "22"}));
    EXPECT_EQ(order_of(s.report(10, StatsOrder::Packets)), (V{"53", "80", "22", "443"}));
}

// A combination is compared value by value, and an absent value differs from the text "-". The
// first two rows tie at 40 bytes: {"x", "y/z"} was added twice with 20 each and leads with 2
// packets against 1.
TEST(FlowStats, CombinationsKeepTheirValuesApart) {
    FlowStats s({"a", "b"});
    EXPECT_TRUE(s.add({"x/y", "z"}, 1, 10));
    EXPECT_TRUE(s.add({"x", "y/z"}, 1, 20));   // the same text joined by '/', another combination
    EXPECT_TRUE(s.add({"-", std::nullopt}, 1, 30));
    EXPECT_TRUE(s.add({std::nullopt, "-"}, 1, 40));
    EXPECT_TRUE(s.add({"x", "y/z"}, 1, 20));
    // A refused add must leave the counts untouched: the total below is 5 flows, not 6.
    EXPECT_FALSE(s.add({"one value"}, 1, 1)) << "wrong number of values";
    host::StatsReport r = s.report(10, StatsOrder::Bytes);
    ASSERT_EQ(r.distinct, 4u);
    EXPECT_EQ(r.total.flows, 5u);
    EXPECT_EQ(r.top[0].values, (std::vector<std::string>{"x", "y/z"}));
    EXPECT_EQ(r.top[0].counts.bytes, 40u);
    EXPECT_EQ(r.top[1].values, (std::vector<std::string>{"(none)", "-"}));
    EXPECT_EQ(r.top[2].values, (std::vector<std::string>{"-", "(none)"}));
}

TEST(FlowStats, KeysAndOrders) {
    using V = std::vector<std::string>;
    EXPECT_EQ(host::split_stats_key("TUN_TYPE"), (V{"TUN_TYPE"}));
    EXPECT_EQ(host::split_stats_key("dst_ip/dst_port"), (V{"dst_ip", "dst_port"}));
    // One empty part spoils the whole key: "a//b" gives an empty list, not {"a", "b"}.
    for (const char *bad : {"", "/", "a/", "/a", "a//b"}) EXPECT_TRUE(host::split_stats_key(bad).empty()) << bad;
    StatsOrder o;
    ASSERT_TRUE(host::parse_stats_order("packets", o));
    EXPECT_EQ(o, StatsOrder::Packets);
    ASSERT_TRUE(host::parse_stats_order("flows", o));
    EXPECT_EQ(o, StatsOrder::Flows);
    ASSERT_TRUE(host::parse_stats_order("bytes", o));
    EXPECT_EQ(o, StatsOrder::Bytes);
    // Order names are matched with their case.
    EXPECT_FALSE(host::parse_stats_order("Bytes", o));
}

// Captures print_stats() output in memory. The stream has to be closed before `text` and `size`
// are read, because open_memstream sets them only on a flush or close; the buffer then belongs to
// the caller and is freed after the copy.
std::string printed(const host::StatsReport &r) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    host::print_stats(out, r);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

// The last row sums what N left out, here 4 - 3 = 1 value. Shares are rounded one by one, so a
// printed column need not add up to 100: the flows column gives 28.6 + 42.9 + 14.3 + 14.3 = 100.1.
TEST(FlowStats, PrintedTable) {
    EXPECT_EQ(printed(fed().report(3, StatsOrder::Bytes)),
              "Top 3 of 4 values of TUN_TYPE by bytes: 7 flows, 91 packets, 14100 bytes\n"
              "TUN_TYPE  flows(%)  packets(%)    bytes(%)\n"
              "(none)     2(28.6)    10(11.0)  9000(63.8)\n"
              "teredo     3(42.9)    30(33.0)  3000(21.3)\n"
              "6to4       1(14.3)    50(54.9)  2000(14.2)\n"
              "(1 more)   1(14.3)     1( 1.1)   100( 0.7)\n");

    FlowStats pairs({"TUN_SRC_IPv6", "TUN_DST_PORT"});
    const std::string longest = "2001:db8:1111:2222:3333:4444:5555:6666";  // 38 characters, kept whole
    // At 44 characters this one is cut in the middle: the first 19 and the last 18 stay, joined by
    // "..", which makes 39. Both ends of an address remain readable.
    const std::string too_long = "2001:0db8:1111:2222:3333:4444:5555:6666:7777";
    pairs.add({longest, "443"}, 3, 3000);
    pairs.add({too_long, "80"}, 1, 100);
    std::string text = printed(pairs.report(5, StatsOrder::Packets));
    EXPECT_NE(text.find(longest + "  "), std::string::npos) << text;
    EXPECT_NE(text.find("2001:0db8:1111:2222..444:5555:6666:7777"), std::string::npos) << text;
    EXPECT_EQ(text.find(too_long), std::string::npos) << text;
    // Every line under the title ends in the same column.
    std::vector<size_t> lengths;
    // Skips the title, whose length is unrelated to the columns.
    size_t start = text.find('\n') + 1;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lengths.push_back(end - start);
    // The header and two rows; N = 5 exceeds the two pairs, so there is no "more" row.
    ASSERT_EQ(lengths.size(), 3u);
    EXPECT_EQ(lengths[0], lengths[1]);
    EXPECT_EQ(lengths[1], lengths[2]);
}

}  // namespace
