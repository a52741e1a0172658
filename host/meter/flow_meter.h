// The host's flow cache: reads records from an input plug-in, folds each
// packet into its flow in the order read, runs the process kinds, cuts
// flows on their timeouts and hands every exported flow to the sinks.
// The command-line host, the benchmark and the tests all drive this one
// loop.
//
// Records are read in groups of up to `group`. With many flows the table's
// index slot and record of a packet are rarely in the cache, and one packet
// after another those misses would come one at a time; looking the whole
// group up first lets them overlap. The records are then folded strictly in
// the order read, so flows, exports and the calls of the process kinds are
// the same as one packet at a time: a record is complete once its read
// returns (a process kind sees records only), and a lookup is repeated once
// the table has changed within the group. A read that returns no packet or
// the stop flag ends the group at once: no packet waits for more to arrive.
//
// Time is packet time. Only while the input reports no packet (a live
// interface or a card with nothing to deliver; a capture file reader never
// does before its end) does the timeout clock move on by the wall clock from
// the last packet, so flows on a quiet link still time out; a capture file
// ages exactly as it did live, however fast it is read. After a read with no
// packet the meter waits before the next one, a little longer each time up
// to `idle_wait_max_ns`, so an idle input costs next to no CPU.
//
// A sweep, once per sweep interval of the clock, exports the flows that are
// over; it looks only at the flows whose deadline has come
// (host/meter/flow_expiry.h), not at the whole table. Each flow sits in two timer
// wheels: by its inactive deadline (last packet + inactive timeout, placed
// again lazily when a sweep finds it has had packets since) and by its
// active deadline (first packet + active timeout, which never moves).
//
// The table holds at most `max_flows` flows. A packet of a new flow when it
// is full makes the least recently seen flow leave early, exported as a flow
// whose inactive timeout has come: the first flow of the inactive wheel's
// earliest slot whose place is still its own (one that has had packets
// since is placed again first), so the choice is to a sweep interval and
// costs no work per packet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/meter/flow_expiry.h"
#include "host/meter/flow_sink.h"
#include "host/meter/flow_table.h"
#include "host/meter/flow_timeouts.h"
#include "host/meter/plugin_loader.h"
#include "host/meter/progress_counters.h"
#include "plugin_api/input_contract.h"

namespace host {

// An input kind with the context its init returned.
struct FlowInput {
    plugin_input_get_flow_fn get_flow = nullptr;
    void *context = nullptr;
};

// A process kind with the context its init returned.
struct ProcessPlugin {
    ProcessKind kind;
    void *context = nullptr;
};

// Enough for the open flows of a busy link; a scan or a flood of spoofed
// sources stops here, at about 1.2 GB for the tunnel plug-in's flows.
inline constexpr size_t kDefaultMaxFlows = size_t{4} << 20;

struct MeterSettings {
    TimeoutSettings timeouts;
    size_t max_flows = kDefaultMaxFlows;  // 1 to FlowTable::kMaxFlows
    size_t group = 16;  // records read before their flows are looked up; 1: one at a time
    uint64_t idle_wait_min_ns = 10000;    // first wait after a read with no packet
    uint64_t idle_wait_max_ns = 1000000;  // the waits double up to this
    // Monotonic nanoseconds and the idle wait; empty: the system's.
    std::function<uint64_t()> clock;
    std::function<void(uint64_t ns)> wait;
};

struct MeterCounts {
    uint64_t packets_read = 0;
    uint64_t not_taken = 0;  // read, but the input declined it (no flow key)
    uint64_t exported = 0;   // flows handed to the sinks
    uint64_t in_flows = 0;   // packets in the exported flows
    uint64_t exported_early = 0;  // of `exported`: flows that left a full table
    // Reads that found no packet while the run went on: only a live input
    // (an interface, a card) gives them; a capture file never does before
    // its end.
    uint64_t idle_reads = 0;
};

class FlowMeter {
public:
    // `record_size`: the host's record with every kind's extension block.
    FlowMeter(size_t record_size, std::vector<ProcessPlugin> processes, MeterSettings settings = {});
    FlowMeter(const FlowMeter &) = delete;
    FlowMeter &operator=(const FlowMeter &) = delete;

    // Every exported flow goes to each sink, in the order added.
    void add_sink(FlowSink &sink);
    // Called once per sink, at its first failure. A sink that may recover
    // (FlowSink::may_recover) keeps getting every flow and the run goes on;
    // any other gets nothing more and the run ends: run() returns once the
    // records read are folded, and finish() still hands the flows left to
    // the other sinks.
    void on_sink_error(std::function<void(FlowSink &)> report) { report_ = std::move(report); }

    // Reads and folds until `stop` is non-zero (looked at before every
    // read, so every packet read is folded) or a sink's failure ended the
    // run. May be called again with another input: the flows stay.
    void run(const FlowInput &input, const std::atomic<int> &stop);
    // Exports every flow left (sorted by time_first, then key) and finishes
    // every sink.
    void finish();

    const MeterCounts &counts() const { return counts_; }
    size_t flow_count() const { return table_.size(); }
    const ProgressCounters &progress() const { return progress_; }
    // The time of the first packet folded into a flow (relative times count
    // from it); nullopt before one came.
    std::optional<uint64_t> first_packet_time() const {
        return seen_packet_ ? std::optional<uint64_t>(first_packet_time_) : std::nullopt;
    }
    // Bytes the meter holds for its flows: the table and both wheels.
    size_t memory_bytes() const;
    // No sink has failed.
    bool sinks_ok() const;
    // A sink that cannot recover failed: run() will not read again.
    bool ended_by_sink() const { return ended_by_sink_; }

private:
    struct Sink {
        FlowSink *sink;
        bool failed;
        bool dropped;  // failed for good: handed nothing more
    };
    zembrat::input::Result read_input(const FlowInput &input, void *record);
    bool fold(void *record, uint64_t key, size_t probed);
    void make_room();
    void sweep();
    void export_flow(size_t i);
    void export_batch();
    void flush_sinks();
    void sink_failed(Sink &s);
    void idle();
    uint64_t clock_ns() const;

    FlowTable table_;
    FlowTimeouts timeouts_;
    ExpiryWheel inactive_wheel_;
    TableExpiryWheel active_wheel_;
    std::vector<ProcessPlugin> processes_;
    MeterSettings settings_;
    std::vector<Sink> sinks_;
    std::function<void(FlowSink &)> report_;
    MeterCounts counts_;
    ProgressCounters progress_;

    // One group of records, their keys and their flows as probed (SIZE_MAX:
    // none; confirmed at the fold, FlowTable::confirm).
    size_t words_;
    std::vector<uint64_t> records_, keys_;
    std::vector<size_t> found_;
    std::vector<size_t> batch_;  // flows exported together
    std::vector<size_t> due_;    // flows a sweep looks at

    bool ended_by_sink_ = false;
    bool seen_packet_ = false;
    uint64_t first_packet_time_ = 0;
    bool unflushed_ = false;  // exports since the sinks were last flushed
    // While the input is idle: since when (monotonic) and the packet clock then.
    bool idle_ = false;
    uint64_t idle_since_ = 0, idle_packet_time_ = 0, wait_ns_ = 0;
};

}  // namespace host
