// --stats KEY --interval SEC: packets and bytes per time slice and per value
// of the --stats key (time_slices.h: each flow spread evenly over its
// duration), written at the end of the run. For programs (csv, json) every
// value with traffic in a slice gets a line (a slice where a value had none
// has no line), in the order of the slices and, within one, of --stats; for
// people a table of the top values, one line per slice, in bytes (packets
// with --order packets). The values are the texts --stats shows, so the
// lines of a value add up to its --stats packets and bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/meter/flow_sink.h"
#include "host/output/field_values.h"
#include "host/output/flow_stats.h"
#include "host/output/report/time_slices.h"
#include "host/output/stats_sink.h"

namespace host {

enum class SliceOutput { None, People, Csv, Json };

struct SliceSettings {
    std::vector<SelectedField> key;  // resolve_stats_key; may be empty: every flow under one value
    uint64_t width_ns = 0;           // 0: chosen from the span
    size_t top = 10;
    StatsOrder order = StatsOrder::Bytes;
    SliceOutput output = SliceOutput::None;
};

// "200 ms", "1 s", "2 min", "1 h", "1 d"; "0.25 s" for a width in none of them.
std::string slice_width_text(uint64_t width_ns);

class SliceSink : public FlowSink {
public:
    // `out` may be null when the output is None. `ranking`: the counts of a
    // --stats sink on the same key that gets the same flows, for the
    // values' order; null: counted here.
    SliceSink(std::FILE *out, const FieldValues &values, SliceSettings settings,
              const FlowStats *ranking = nullptr);
    bool add(const void *record, uint64_t key) override;
    bool flush() override { return true; }
    // Writes the slices (nothing for SliceOutput::None).
    bool finish() override;
    std::string error() const override { return error_; }

    const TimeSlices &slices() const { return slices_; }
    // The flows, packets and bytes per value, counted as --stats counts
    // them, for the values' order.
    const FlowStats &stats() const { return ranking_ ? *ranking_ : own_ranking_->stats(); }
    // The counts of one value (a StatsRow's values) in every slice.
    std::vector<SliceCounts> series(const std::vector<std::string> &values) const;

private:
    bool write_people();
    bool write_lines();

    std::FILE *out_;
    const FieldValues &values_;
    SliceSettings settings_;
    const FlowStats *ranking_;
    std::unique_ptr<StatsSink> own_ranking_;  // when no ranking was given
    TimeSlices slices_;
    std::vector<std::string> scratch_;
    std::string error_;
};

}  // namespace host
