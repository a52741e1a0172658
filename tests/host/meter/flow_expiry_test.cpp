// The timer wheel behind the sweep: a sweep must find every flow whose
// deadline has passed, wherever its deadline lies (before the first packet,
// beyond the wheel's reach, after a jump of the clock), and little else.
//
// Each test runs with the wheel's links in its own vector and in the holes of
// a flow table's entries, where they must leave the record's other bytes as
// they were.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "host/meter/flow_expiry.h"

namespace {

constexpr uint64_t kSec = 1000000000ull;
constexpr unsigned char kFill = 0xA5;

template <class Wheel>
class ExpiryWheel : public testing::Test {
protected:
    // A wheel of slots of a second, 12 of them.
    Wheel &make_wheel() {
        wheel_ = std::make_unique<Wheel>(kSec, 10 * kSec, &table_);
        return *wheel_;
    }
    // Flows 0..flow exist in the table, each a record of kFill bytes.
    void have_flow(size_t flow) {
        const std::vector<unsigned char> record(host::kBaseSize, kFill);
        while (table_.slot_count() <= flow) table_.insert(table_.slot_count() + 1, record.data());
    }
    void TearDown() override {
        for (size_t i = 0; i < table_.slot_count(); ++i) {
            const auto *r = static_cast<const unsigned char *>(table_.record(i));
            for (size_t b = 0; b < host::kBaseSize; ++b) {
                const bool hole = (b >= host::kKeyLowOffset && b < host::kKeyLowOffset + 4) ||
                                  (b >= host::kKeyHighOffset && b < host::kKeyHighOffset + 4) ||
                                  (b >= host::kWheelPrevOffset && b < host::kWheelPrevOffset + 4) ||
                                  (b >= host::kWheelNextOffset && b < host::kWheelNextOffset + 4);
                if (!hole) {
                    ASSERT_EQ(r[b], kFill) << "flow " << i << ", byte " << b << " written";
                }
            }
        }
    }

    host::FlowTable table_{host::kBaseSize};
    std::unique_ptr<Wheel> wheel_;
};
using Wheels = testing::Types<host::ExpiryWheel, host::TableExpiryWheel>;
TYPED_TEST_SUITE(ExpiryWheel, Wheels);

TYPED_TEST(ExpiryWheel, TakesEveryFlowPastItsDeadlineAndLittleElse) {
    auto &wheel = this->make_wheel();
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
            this->have_flow(next_flow);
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

// earliest(): the flow placed first in the earliest slot that holds any,
// left in place; the flows of a slot in the order placed; slots before the
// first packet's and past the wheel's reach clamped into it (slot_of).
TYPED_TEST(ExpiryWheel, EarliestIsTheFirstPlacedInTheEarliestSlot) {
    auto &wheel = this->make_wheel();
    this->have_flow(9);
    wheel.start(100 * kSec);
    uint64_t slot = 0;
    EXPECT_EQ(wheel.earliest(slot), SIZE_MAX);
    wheel.insert(7, 105 * kSec);
    wheel.insert(3, 103 * kSec + 5);
    wheel.insert(9, 103 * kSec);
    wheel.insert(4, 50 * kSec);  // before the first packet: the first slot
    wheel.insert(5, 999 * kSec);  // beyond the wheel: its last slot
    EXPECT_EQ(wheel.slot_of(50 * kSec), 100u);
    EXPECT_EQ(wheel.slot_of(999 * kSec), 111u);
    std::vector<size_t> order;
    for (size_t f; (f = wheel.earliest(slot)) != SIZE_MAX;) {
        EXPECT_EQ(wheel.earliest(slot), f) << "earliest() leaves the flow in its slot";
        order.push_back(f);
        wheel.remove(f);
    }
    EXPECT_EQ(order, (std::vector<size_t>{4, 3, 9, 7, 5}));
    EXPECT_EQ(slot, 111u);

    // After a sweep's take_due the search starts again from the new first slot.
    wheel.insert(1, 104 * kSec);
    wheel.insert(2, 106 * kSec);
    std::vector<size_t> due;
    wheel.take_due(104 * kSec, due);
    EXPECT_EQ(due, (std::vector<size_t>{1}));
    EXPECT_EQ(wheel.earliest(slot), 2u);
    EXPECT_EQ(slot, 106u);
    wheel.insert(1, 104 * kSec);  // placed again into now's slot
    EXPECT_EQ(wheel.earliest(slot), 1u);
    EXPECT_EQ(slot, 104u);
}

}  // namespace
