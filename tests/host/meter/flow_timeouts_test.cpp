// When a flow is over, and when a sweep is due (the flow meter's own tests
// drive the two through the meter).
#include <gtest/gtest.h>


#include "host/services/flow_record.h"
#include "host/meter/flow_timeouts.h"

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
}

}  // namespace
