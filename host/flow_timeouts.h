// Active and inactive flow timeouts on packet time: which flows of the
// table are over and must be exported. Pure logic; the flow table stays the
// host's, and so does the export.
//
// A flow is over when no packet came for longer than the inactive timeout
// (now - time_last > inactive) or when it has lasted longer than the
// active timeout (now - time_first > active). "now" is packet time, never
// the wall clock, so a capture file ages exactly as it did live.
//
// The host's main loop, per packet of time t and flow key k:
//   1. idx = table.find(k);
//      if found and timeouts.expiry(first(idx), last(idx), t) != Expiry::none:
//          export(idx); remove(idx); idx = none;   // this packet starts a new flow
//   2. insert a new flow, or fold the packet into idx.
//   3. if (timeouts.sweep_due(t))
//          for i in table: if timeouts.expiry(first(i), last(i), timeouts.now()) != none:
//              export(i); remove(i);
//      (or collect the indices with expired_flows())
//   At the end of input every flow left is exported.
// Step 1 splits a flow at the exact packet; step 3 keeps the table bounded
// and exports as the capture goes, scanning once per sweep interval of
// packet time rather than per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

    // Advances the packet clock (it never goes back) and tells whether a
    // sweep of the table is due: on the first packet not, then once every
    // sweep interval of packet time.
    bool sweep_due(uint64_t packet_time);
    // The packet clock: the latest packet time seen by sweep_due().
    uint64_t now() const { return now_; }

    // Indices (ascending) of the flows that are over at now().
    std::vector<size_t> expired_flows(const std::vector<FlowTimes> &flows) const;

private:
    TimeoutSettings settings_;
    uint64_t now_ = 0;
    uint64_t next_sweep_ = 0;
    bool started_ = false;
};

}  // namespace host
