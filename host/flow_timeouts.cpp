// Active and inactive flow timeouts on packet time.
#include "host/flow_timeouts.h"

#include <algorithm>

#include "host/flow_record.h"
#include "plugin_api/plugin_api.h"

namespace host {

FlowTimes flow_times(const void *record) {
    return {record_field<uint64_t>(record, FR_TIME_FIRST), record_field<uint64_t>(record, FR_TIME_LAST)};
}

Expiry FlowTimeouts::expiry(FlowTimes flow, uint64_t now) const {
    // Unsigned differences would wrap for out-of-order packets: clamp to 0.
    uint64_t idle = now > flow.last ? now - flow.last : 0;
    uint64_t age = now > flow.first ? now - flow.first : 0;
    if (idle > settings_.inactive_ns) return Expiry::inactive;
    if (age > settings_.active_ns) return Expiry::active;
    return Expiry::none;
}

uint64_t FlowTimeouts::deadline(FlowTimes flow) const {
    // Saturated: a time near the end of the clock never wraps to the past.
    auto plus = [](uint64_t t, uint64_t d) { return t > UINT64_MAX - d ? UINT64_MAX : t + d; };
    return std::min(plus(flow.last, settings_.inactive_ns), plus(flow.first, settings_.active_ns));
}

bool FlowTimeouts::sweep_due(uint64_t packet_time) {
    if (packet_time > now_) now_ = packet_time;
    if (!started_) {
        started_ = true;
        next_sweep_ = now_ + settings_.sweep_interval_ns;
        return false;
    }
    if (now_ < next_sweep_) return false;
    next_sweep_ = now_ + settings_.sweep_interval_ns;
    return true;
}

}  // namespace host
