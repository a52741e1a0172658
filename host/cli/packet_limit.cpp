#include "host/cli/packet_limit.h"

#include "host/cli/stop_signals.h"
#include "plugin_api/input_contract.h"

namespace host {

FlowInput PacketLimit::wrap(const FlowInput &input) {
    if (!limited_) return input;
    input_ = input;
    return {get_flow, this};
}

// The meter zeroes the record before each read and looks at the stop flag
// before the next, so the Nth packet read is the last one folded.
uint64_t PacketLimit::get_flow(void *self, void *record) {
    auto *limit = static_cast<PacketLimit *>(self);
    const uint64_t result = limit->input_.get_flow(limit->input_.context, record);
    if (limit->left_ != 0 && zembrat::input::packet_read(record) && --limit->left_ == 0) end_input();
    return result;
}

}  // namespace host
