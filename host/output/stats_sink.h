// --stats: every exported flow folded into the counters of its value of one
// field or field combination, and the top-N report printed at the end of
// the run. Values are taken in people's form (TUN_TYPE as "teredo"), so the
// report reads like the table; memory grows with the distinct values only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/output/field_values.h"
#include "host/meter/flow_sink.h"
#include "host/output/flow_stats.h"

namespace host {

struct StatsSettings {
    std::vector<SelectedField> key;  // resolve_stats_key
    size_t top = 10;
    StatsOrder order = StatsOrder::Bytes;
    bool blank_line_first = false;  // after a table of flows
};

// "FIELD[/FIELD...]" against the catalog; false with a message for the user
// (an empty part, "all", a name given twice, an unknown name with the list).
bool resolve_stats_key(const std::string &key_text, const FieldCatalog &catalog, std::vector<SelectedField> &out,
                       std::string &error);

class StatsSink : public FlowSink {
public:
    StatsSink(std::FILE *out, const FieldValues &values, StatsSettings settings);
    bool add(const void *record, uint64_t key) override;
    bool flush() override { return true; }
    // Prints the report.
    bool finish() override;
    std::string error() const override { return error_; }
    // The counts so far, for outputs that show them otherwise (the report).
    const FlowStats &stats() const { return stats_; }

private:
    std::FILE *out_;
    const FieldValues &values_;
    StatsSettings settings_;
    FlowStats stats_;
    std::vector<std::optional<std::string>> scratch_;
    std::string error_;
};

}  // namespace host
