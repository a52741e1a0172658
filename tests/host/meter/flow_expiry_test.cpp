// The timer wheel behind the sweep: a sweep must find every flow whose
// deadline has passed, wherever its deadline lies (before the first packet,
// beyond the wheel's reach, after a jump of the clock), and little else.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "host/meter/flow_expiry.h"

namespace {

constexpr uint64_t kSec = 1000000000ull;

TEST(ExpiryWheel, TakesEveryFlowPastItsDeadlineAndLittleElse) {
    host::ExpiryWheel wheel(kSec, 10 * kSec);  // 12 slots
    const uint64_t start = 1000 * kSec;
    wheel.start(start);
    std::map<size_t, uint64_t> deadline;  // the flows in the wheel
    uint64_t x = 99;
    auto next_random = [&] { return x = x * 6364136223846793005ull + 1442695040888963407ull; };
    size_t next_flow = 0;
    uint64_t now = start;
    // Steps of the clock: small, a second, and jumps past the whole wheel.
    for (uint64_t step : {kSec / 3, kSec, kSec, 2 * kSec, 25 * kSec, kSec / 2, 40 * kSec, kSec}) {
        for (int i = 0; i < 50; ++i) {
            // Deadlines from 20 s in the past (packets out of order) to 60 s ahead.
            uint64_t d = now - 20 * kSec + next_random() % (80 * kSec);
            deadline[next_flow] = d;
            wheel.insert(next_flow++, d);
        }
        if (next_random() % 2) {  // a flow exported on its own packet
            size_t f = deadline.begin()->first;
            wheel.remove(f);
            wheel.remove(f);  // twice: nothing
            deadline.erase(f);
        }
        now += step;
        std::vector<size_t> due;
        wheel.take_due(now, due);
        std::set<size_t> taken(due.begin(), due.end());
        ASSERT_EQ(taken.size(), due.size()) << "a flow taken twice";
        for (const auto &[flow, d] : deadline) {
            if (d < now) {
                EXPECT_TRUE(taken.count(flow)) << "flow " << flow << " missed at " << now;
            } else if (taken.count(flow)) {
                // Taken early only within now's slot, or when it lay beyond the wheel.
                EXPECT_TRUE(d / kSec == now / kSec || d >= now + 10 * kSec || step > 10 * kSec)
                    << "flow " << flow << " taken " << (d - now) / kSec << " s early";
            }
        }
        // The others go back with their deadline, as the meter does.
        for (size_t f : due) {
            if (deadline[f] < now) deadline.erase(f);
            else wheel.insert(f, deadline[f]);
        }
    }
}

}  // namespace
