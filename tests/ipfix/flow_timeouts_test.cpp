// Active and inactive timeouts on packet time, driven the way the host's
// flow table is meant to call them (see host/flow_timeouts.h).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/flow_record.h"
#include "host/flow_timeouts.h"

namespace {

using host::Expiry;
using host::FlowTimeouts;
using host::TimeoutSettings;

constexpr uint64_t kSec = 1000000000ull;

TEST(FlowTimeouts, Expiry) {
    FlowTimeouts t;  // 300 s active, 30 s inactive
    struct Case {
        uint64_t first, last, now;
        Expiry expected;
    } cases[] = {
        {0, 0, 30 * kSec, Expiry::none},              // idle exactly the timeout: not yet
        {0, 0, 30 * kSec + 1, Expiry::inactive},
        {0, 290 * kSec, 300 * kSec, Expiry::none},    // lasted exactly the timeout
        {0, 290 * kSec, 300 * kSec + 1, Expiry::active},
        {0, 200 * kSec, 400 * kSec, Expiry::inactive},  // both: inactive wins
        {100 * kSec, 120 * kSec, 110 * kSec, Expiry::none},  // packet out of order
        {100 * kSec, 120 * kSec, 0, Expiry::none},           // far back: no wrap
    };
    for (const Case &c : cases)
        EXPECT_EQ(t.expiry(c.first, c.last, c.now), c.expected)
            << c.first << " " << c.last << " " << c.now;
    char record[host::kBaseSize] = {};
    host::set_record_field<uint64_t>(record, FR_TIME_FIRST, 7);
    host::set_record_field<uint64_t>(record, FR_TIME_LAST, 9);
    EXPECT_EQ(host::flow_times(record).first, 7u);
    EXPECT_EQ(host::flow_times(record).last, 9u);
}

TEST(FlowTimeouts, SweepCadence) {
    FlowTimeouts t(TimeoutSettings{300 * kSec, 30 * kSec, 2 * kSec});
    struct Step {
        uint64_t time;
        bool due;
    } steps[] = {{10 * kSec, false}, {11 * kSec, false}, {12 * kSec, true}, {12 * kSec, false},
                 {5 * kSec, false},  // out of order: the clock stays at 12 s
                 {13 * kSec, false}, {20 * kSec, true}, {21 * kSec, false}, {22 * kSec, true}};
    for (const Step &s : steps) {
        EXPECT_EQ(t.sweep_due(s.time), s.due) << s.time;
        EXPECT_GE(t.now(), s.time);
    }
    EXPECT_EQ(t.now(), 22 * kSec);

    FlowTimeouts short_idle(TimeoutSettings{300 * kSec, 5 * kSec, kSec});
    short_idle.sweep_due(10 * kSec);
    EXPECT_EQ(short_idle.expired_flows({{0, 9 * kSec}, {0, 4 * kSec}, {0, 0}, {5 * kSec, 5 * kSec}}),
              (std::vector<size_t>{1, 2}));
}

// A small flow table driven as the host's main loop would drive its own.
struct Exported {
    char key;
    uint64_t first, last;
    uint32_t packets;
    uint64_t at;  // packet clock when it was exported
    bool operator==(const Exported &o) const {
        return key == o.key && first == o.first && last == o.last && packets == o.packets;
    }
};
std::ostream &operator<<(std::ostream &os, const Exported &e) {
    return os << e.key << "[" << e.first / kSec << "s.." << e.last / kSec << "s " << e.packets
              << "p]";
}

std::vector<Exported> run(const std::vector<std::pair<char, uint64_t>> &packets,
                          TimeoutSettings settings = {}) {
    FlowTimeouts timeouts(settings);
    struct Flow {
        host::FlowTimes times;
        uint32_t packets;
    };
    std::map<char, Flow> table;
    std::vector<Exported> out;
    auto export_flow = [&](char k) {
        const Flow &f = table.at(k);
        out.push_back({k, f.times.first, f.times.last, f.packets, timeouts.now()});
        table.erase(k);
    };
    for (auto [k, t] : packets) {
        auto it = table.find(k);
        if (it != table.end() && timeouts.expiry(it->second.times, t) != Expiry::none) {
            export_flow(k);
            it = table.end();
        }
        if (it == table.end()) {
            table[k] = {{t, t}, 1};
        } else {
            it->second.times.last = std::max(it->second.times.last, t);
            ++it->second.packets;
        }
        if (timeouts.sweep_due(t)) {
            std::vector<char> keys;
            std::vector<host::FlowTimes> times;
            for (auto &[key, f] : table) {
                keys.push_back(key);
                times.push_back(f.times);
            }
            for (size_t i : timeouts.expired_flows(times)) export_flow(keys[i]);
        }
    }
    while (!table.empty()) export_flow(table.begin()->first);  // end of input
    return out;
}

std::vector<std::pair<char, uint64_t>> every(char key, uint64_t from_s, uint64_t to_s,
                                             uint64_t step_s) {
    std::vector<std::pair<char, uint64_t>> p;
    for (uint64_t s = from_s; s <= to_s; s += step_s) p.push_back({key, s * kSec});
    return p;
}

TEST(FlowTimeouts, PauseLongerThanInactiveExportsTwice) {
    // A: 0..10 s, silent for 40 s, then 50..55 s.
    auto packets = every('A', 0, 10, 5);
    for (auto p : every('A', 50, 55, 5)) packets.push_back(p);
    std::vector<Exported> want{{'A', 0, 10 * kSec, 3, 0}, {'A', 50 * kSec, 55 * kSec, 2, 0}};
    EXPECT_EQ(run(packets), want);

    // A pause of exactly the timeout keeps one flow.
    EXPECT_EQ(run({{'A', 0}, {'A', 30 * kSec}}),
              (std::vector<Exported>{{'A', 0, 30 * kSec, 2, 0}}));
}

TEST(FlowTimeouts, FlowLongerThanActiveIsSplit) {
    // One packet every 20 s for 700 s: a packet more than 300 s after the
    // flow's first starts the next flow.
    std::vector<Exported> want{{'B', 0, 300 * kSec, 16, 0},
                               {'B', 320 * kSec, 620 * kSec, 16, 0},
                               {'B', 640 * kSec, 700 * kSec, 4, 0}};
    EXPECT_EQ(run(every('B', 0, 700, 20)), want);
}

// The sweep exports a silent flow while other traffic goes on, long before
// the end of input, and the table holds only live flows.
TEST(FlowTimeouts, SweepExportsIdleFlowsAsTheCaptureGoes) {
    std::vector<std::pair<char, uint64_t>> packets{{'C', 0}};
    for (uint64_t ms = 500; ms <= 100000; ms += 500) packets.push_back({'D', ms * 1000000});
    std::vector<Exported> got = run(packets);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Exported{'C', 0, 0, 1, 0}));
    EXPECT_GT(got[0].at, 30 * kSec);
    EXPECT_LE(got[0].at, 32 * kSec);  // within one sweep interval of expiring
    EXPECT_EQ(got[1].key, 'D');
    EXPECT_EQ(got[1].packets, 200u);
}

}  // namespace
