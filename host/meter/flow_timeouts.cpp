// Active and inactive flow timeouts on packet time.
#include "host/meter/flow_timeouts.h"

#include <algorithm>

#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"

namespace host {

namespace {
// Saturated: a time near the end of the clock never wraps to the past.
uint64_t plus(uint64_t t, uint64_t d) { return t > UINT64_MAX - d ? UINT64_MAX : t + d; }
}  // namespace

uint64_t FlowTimeouts::inactive_deadline(FlowTimes flow) const {
    return plus(flow.last, settings_.inactive_ns);
}

uint64_t FlowTimeouts::active_deadline(FlowTimes flow) const {
    return plus(flow.first, settings_.active_ns);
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
