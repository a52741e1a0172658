// Active and inactive flow timeouts on packet time: when a flow is over,
// and when the flow meter's next sweep of its table is due.
//
// A flow is over when no packet came for longer than the inactive timeout
// (now - time_last > inactive) or when it has lasted longer than the
// active timeout (now - time_first > active). "now" is the flow meter's
// clock: packet time, moved on by the wall clock only while a live input is
// idle (host/flow_meter.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

enum class Expiry { none, inactive, active };

struct TimeoutSettings {
    uint64_t active_ns = 300ull * 1000000000ull;
    uint64_t inactive_ns = 30ull * 1000000000ull;
    uint64_t sweep_interval_ns = 1000000000ull;  // packet time between sweeps
};

struct FlowTimes {
    uint64_t first;
    uint64_t last;
};

// The times stored in a host FlowRecord (FR_TIME_FIRST, FR_TIME_LAST).
FlowTimes flow_times(const void *record);

class FlowTimeouts {
public:
    explicit FlowTimeouts(TimeoutSettings settings = {}) : settings_(settings) {}

    const TimeoutSettings &settings() const { return settings_; }

    // Whether a flow with these times is over at packet time `now`. A time
    // before the flow's own (packets out of order) counts as no time passed.
    Expiry expiry(FlowTimes flow, uint64_t now) const;
    Expiry expiry(uint64_t first, uint64_t last, uint64_t now) const {
        return expiry(FlowTimes{first, last}, now);
    }

    // The latest clock at which a flow with these times is not yet over:
    // expiry(flow, now) != none exactly when now > deadline(flow).
    uint64_t deadline(FlowTimes flow) const;

    // Advances the packet clock (it never goes back) and tells whether a
    // sweep of the table is due: on the first packet not, then once every
    // sweep interval of packet time.
    bool sweep_due(uint64_t packet_time);
    // The clock: the latest time given to sweep_due() (packet time, or the
    // wall clock's advance on an idle live input).
    uint64_t now() const { return now_; }

private:
    TimeoutSettings settings_;
    uint64_t now_ = 0;
    uint64_t next_sweep_ = 0;
    bool started_ = false;
};

}  // namespace host
