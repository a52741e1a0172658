// Active and inactive flow timeouts on packet time.
#include "host/meter/flow_timeouts.h"

#include <algorithm>

#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"

namespace host {

uint64_t FlowTimeouts::deadline(FlowTimes flow) const {
    // Saturated: a time near the end of the clock never wraps to the past.
    auto plus = [](uint64_t t, uint64_t d) { return t > UINT64_MAX - d ? UINT64_MAX : t + d; };
    return std::min(plus(flow.last, settings_.inactive_ns), plus(flow.first, settings_.active_ns));
}

bool FlowTimeouts::start_or_sweep() {
    if (!started_) {
        started_ = true;
        next_sweep_ = now_ + settings_.sweep_interval_ns;
        return false;
    }
    next_sweep_ = now_ + settings_.sweep_interval_ns;
    return true;
}

}  // namespace host
