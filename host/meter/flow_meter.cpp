#include "host/meter/flow_meter.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "host/meter/record_fold.h"
#include "host/services/flow_hash.h"
#include "host/services/flow_record.h"
#include "host/services/packet_parser.h"

namespace host {

FlowMeter::FlowMeter(size_t record_size, std::vector<ProcessPlugin> processes,
                     MeterSettings settings)
    : table_(record_size),
      timeouts_(settings.timeouts),
      inactive_wheel_(settings.timeouts.sweep_interval_ns, settings.timeouts.inactive_ns),
      // Its links in the entries' holes: 8 bytes a flow fewer. The inactive
      // wheel keeps its own, as make_room() walks it.
      active_wheel_(settings.timeouts.sweep_interval_ns, settings.timeouts.active_ns, &table_),
      processes_(std::move(processes)),
      settings_(std::move(settings)),
      words_((record_size + 7) / 8) {
    if (settings_.group == 0) settings_.group = 1;
    settings_.max_flows = std::clamp<size_t>(settings_.max_flows, 1, FlowTable::kMaxFlows);
    records_.resize(words_ * settings_.group);
    keys_.resize(settings_.group);
    found_.resize(settings_.group);
}

void FlowMeter::add_sink(FlowSink &sink) { sinks_.push_back({&sink, false, false}); }

bool FlowMeter::sinks_ok() const {
    return std::none_of(sinks_.begin(), sinks_.end(), [](const Sink &s) { return s.failed; });
}

void FlowMeter::sink_failed(Sink &s) {
    if (s.failed) return;
    s.failed = true;
    if (!s.sink->may_recover()) {
        s.dropped = true;
        ended_by_sink_ = true;
    }
    if (report_) report_(*s.sink);
}

// One exported flow: to every sink, then gone from the table.
void FlowMeter::export_flow(size_t i) {
    const void *r = table_.record(i);
    for (Sink &s : sinks_)
        if (!s.dropped && !s.sink->add(r, table_.key(i))) sink_failed(s);
    ++counts_.exported;
    counts_.in_flows += record_field<uint32_t>(r, FR_PACKETS);
    unflushed_ = true;
    inactive_wheel_.remove(i);
    active_wheel_.remove(i);
    table_.remove(i);
}

// Flows exported together go out sorted by time_first, then key, so the
// order depends on the input alone.
void FlowMeter::export_batch() {
    std::sort(batch_.begin(), batch_.end(), [&](size_t a, size_t b) {
        uint64_t ta = record_field<uint64_t>(table_.record(a), FR_TIME_FIRST);
        uint64_t tb = record_field<uint64_t>(table_.record(b), FR_TIME_FIRST);
        return ta != tb ? ta < tb : table_.key(a) < table_.key(b);
    });
    for (size_t i : batch_) export_flow(i);
    batch_.clear();
}

void FlowMeter::flush_sinks() {
    if (!unflushed_) return;
    unflushed_ = false;
    for (Sink &s : sinks_)
        if (!s.dropped && !s.sink->flush()) sink_failed(s);
}

// Every flow that is over at the clock, by either timeout; the others whose
// deadline came are placed again by their present times. A flow over by
// both is taken once: out of the second wheel as soon as the first finds it.
void FlowMeter::sweep() {
    const uint64_t now = timeouts_.now();
    auto take = [&](auto &wheel, auto &other,
                    uint64_t (FlowTimeouts::*deadline)(FlowTimes) const) {
        wheel.take_due(now, due_);
        for (size_t j : due_) {
            const FlowTimes times = flow_times(table_.record(j));
            if (timeouts_.expiry(times, now) != Expiry::none) {
                other.remove(j);
                batch_.push_back(j);
            } else {
                wheel.insert(j, (timeouts_.*deadline)(times));
            }
        }
        due_.clear();
    };
    take(inactive_wheel_, active_wheel_, &FlowTimeouts::inactive_deadline);
    take(active_wheel_, inactive_wheel_, &FlowTimeouts::active_deadline);
    export_batch();
    flush_sinks();
}

// The table is full: its least recently seen flow leaves, as one whose
// inactive timeout has come. The inactive wheel holds the flows by their
// last packet as it was when each was placed; a flow that has had packets
// since is placed again by its present time, and the first one left whose
// place is its own is the one. Each placing again answers for packets
// folded since, so this is O(1) a packet over the run.
void FlowMeter::make_room() {
    uint64_t slot = 0;
    for (size_t j; (j = inactive_wheel_.earliest(slot)) != SIZE_MAX;) {
        const uint64_t deadline = timeouts_.inactive_deadline(flow_times(table_.record(j)));
        if (inactive_wheel_.slot_of(deadline) > slot) {
            inactive_wheel_.remove(j);
            inactive_wheel_.insert(j, deadline);
            continue;
        }
        export_flow(j);
        ++counts_.exported_early;
        return;
    }
}

// One packet's record folded into its flow, in packet order: a flow that
// timed out before this packet is exported and the packet starts the next
// flow of its key. `probed` is what FlowTable::probe gave for `key` while
// the table was as it is now. Returns whether the table changed (a flow
// added or removed).
bool FlowMeter::fold(void *record, uint64_t key, size_t probed) {
    size_t i = table_.confirm(key, probed);
    bool changed = false;
    const uint64_t t = record_field<uint64_t>(record, FR_TIME_FIRST);
    if (i != SIZE_MAX && timeouts_.expiry(flow_times(table_.record(i)), t) != Expiry::none) {
        export_flow(i);
        i = SIZE_MAX;
    }
    if (i == SIZE_MAX) {
        if (!seen_packet_) {
            seen_packet_ = true;
            first_packet_time_ = t;
            inactive_wheel_.start(t);
            active_wheel_.start(t);
        }
        if (table_.size() >= settings_.max_flows) make_room();
        i = table_.insert(key, record);
        const FlowTimes times = flow_times(record);
        inactive_wheel_.insert(i, timeouts_.inactive_deadline(times));
        active_wheel_.insert(i, timeouts_.active_deadline(times));
        changed = true;
        for (const auto &p : processes_) p.kind.create(p.context, table_.record(i));
    } else {
        void *target = table_.record(i);
        fold_host_fields(target, record);
        for (const auto &p : processes_) p.kind.update(p.context, target, record);
    }
    if (timeouts_.sweep_due(t)) {
        const size_t before = table_.size();
        sweep();
        changed = changed || table_.size() != before;
    }
    return changed;
}

uint64_t FlowMeter::clock_ns() const {
    if (settings_.clock) return settings_.clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// A read found no packet: what is ready leaves, the clock moves on by the
// wall clock since the input went idle, and the meter waits before reading
// again (the wait doubles while the input stays idle).
void FlowMeter::idle() {
    ++counts_.idle_reads;
    if (!idle_) {
        idle_ = true;
        idle_since_ = clock_ns();
        idle_packet_time_ = timeouts_.now();
        wait_ns_ = settings_.idle_wait_min_ns;
        flush_sinks();
    } else {
        wait_ns_ = std::min(wait_ns_ * 2, settings_.idle_wait_max_ns);
    }
    if (seen_packet_ && timeouts_.sweep_due(idle_packet_time_ + (clock_ns() - idle_since_))) sweep();
    progress_.flows.store(table_.size(), std::memory_order_relaxed);
    progress_.exported.store(counts_.exported, std::memory_order_relaxed);
    if (settings_.wait) {
        settings_.wait(wait_ns_);
    } else {
        timespec ts{time_t(wait_ns_ / 1000000000ull), long(wait_ns_ % 1000000000ull)};
        nanosleep(&ts, nullptr);  // a signal ends it early: the loop looks at the stop flag
    }
}

// One call of the input into a zeroed record: no packet, a packet the input
// declined, or a packet of the flow of a key (plugin_api.h has the rules).
// A key that is the host parser's own hash, which a plain input passes on,
// gets the interface the input stamped after the parse (flow_hash.h).
zembrat::input::Result FlowMeter::read_input(const FlowInput &input, void *record) {
    std::memset(record, 0, table_.record_size());
    const uint64_t result = input.get_flow(input.context, record);
    zembrat::input::Result read = zembrat::input::outcome_of(result, record);
    // Interface 0 leaves the key as it is: a capture file costs one test.
    const uint16_t interface_id = record_field<uint16_t>(record, FR_INTERFACE_ID);
    if (interface_id != 0 && read.outcome == zembrat::input::Outcome::flow && result == last_flow_key())
        read.key = with_interface(read.key, interface_id);
    return read;
}

void FlowMeter::run(const FlowInput &input, const std::atomic<int> &stop) {
    const size_t group = settings_.group;
    while (stop.load(std::memory_order_relaxed) == 0 && !ended_by_sink_) {
        size_t got = 0;
        bool no_packet = false;
        while (got < group && stop.load(std::memory_order_relaxed) == 0) {
            void *record = records_.data() + got * words_;
            const zembrat::input::Result read = read_input(input, record);
            if (read.outcome == zembrat::input::Outcome::no_packet) {
                no_packet = true;
                break;
            }
            ++counts_.packets_read;
            progress_.packets.store(counts_.packets_read, std::memory_order_relaxed);
            idle_ = false;
            if (read.outcome == zembrat::input::Outcome::declined) {
                ++counts_.not_taken;
                continue;
            }
            keys_[got++] = read.key;
        }
        for (size_t k = 0; k < got; ++k) table_.prefetch(keys_[k]);
        for (size_t k = 0; k < got; ++k) {
            found_[k] = table_.probe(keys_[k]);
            if (found_[k] != SIZE_MAX) table_.prefetch_record(found_[k]);
        }
        bool changed = false;
        for (size_t k = 0; k < got; ++k) {
            size_t probed = changed ? table_.probe(keys_[k]) : found_[k];
            if (fold(records_.data() + k * words_, keys_[k], probed)) changed = true;
        }
        progress_.flows.store(table_.size(), std::memory_order_relaxed);
        progress_.exported.store(counts_.exported, std::memory_order_relaxed);
        if (no_packet && stop.load(std::memory_order_relaxed) == 0 && !ended_by_sink_) idle();
    }
}

size_t FlowMeter::memory_bytes() const {
    return table_.memory_bytes() + inactive_wheel_.memory_bytes() + active_wheel_.memory_bytes();
}

void FlowMeter::finish() {
    for (size_t j = 0; j < table_.slot_count(); ++j)
        if (table_.live(j)) batch_.push_back(j);
    export_batch();
    unflushed_ = false;
    for (Sink &s : sinks_)
        if (!s.dropped && !s.sink->finish()) sink_failed(s);
    progress_.flows.store(table_.size(), std::memory_order_relaxed);
    progress_.exported.store(counts_.exported, std::memory_order_relaxed);
}

}  // namespace host
