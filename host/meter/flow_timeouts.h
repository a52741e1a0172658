// Active and inactive flow timeouts on packet time: when a flow is over,
// and when the flow meter's next sweep of its table is due.
//
// A flow is over when no packet came for longer than the inactive timeout
// (now - time_last > inactive) or when it has lasted longer than the
// active timeout (now - time_first > active). "now" is the flow meter's
// clock: packet time, moved on by the wall clock only while a live input is
// idle (host/meter/flow_meter.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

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
// Read for every packet of a flow: inline, as are expiry() and sweep_due().
inline FlowTimes flow_times(const void *record) {
    return {zembrat::record_field<uint64_t>(record, FR_TIME_FIRST),
            zembrat::record_field<uint64_t>(record, FR_TIME_LAST)};
}

class FlowTimeouts {
public:
    explicit FlowTimeouts(TimeoutSettings settings = {}) : settings_(settings) {}

    const TimeoutSettings &settings() const { return settings_; }

    // Whether a flow with these times is over at packet time `now`. A time
    // before the flow's own (packets out of order) counts as no time passed.
    Expiry expiry(FlowTimes flow, uint64_t now) const {
        // Unsigned differences would wrap for out-of-order packets: clamp to 0.
        uint64_t idle = now > flow.last ? now - flow.last : 0;
        uint64_t age = now > flow.first ? now - flow.first : 0;
        if (idle > settings_.inactive_ns) return Expiry::inactive;
        if (age > settings_.active_ns) return Expiry::active;
        return Expiry::none;
    }
    Expiry expiry(uint64_t first, uint64_t last, uint64_t now) const {
        return expiry(FlowTimes{first, last}, now);
    }

    // The latest clock at which a flow with these times is not yet over by
    // each timeout: expiry(flow, now) != none exactly when now is past
    // either of them.
    uint64_t inactive_deadline(FlowTimes flow) const;
    uint64_t active_deadline(FlowTimes flow) const;

    // Advances the packet clock (it never goes back) and tells whether a
    // sweep of the table is due: on the first packet not, then once every
    // sweep interval of packet time.
    bool sweep_due(uint64_t packet_time) {
        if (packet_time > now_) now_ = packet_time;
        if (now_ < next_sweep_) return false;
        return start_or_sweep();
    }
    // The clock: the latest time given to sweep_due() (packet time, or the
    // wall clock's advance on an idle live input).
    uint64_t now() const { return now_; }

private:
    // The first packet starts the sweep clock; any later call here is a sweep.
    bool start_or_sweep();

    TimeoutSettings settings_;
    uint64_t now_ = 0;
    uint64_t next_sweep_ = 0;
    bool started_ = false;
};

}  // namespace host
