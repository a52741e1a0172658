// Top-N statistics: flows, packets and bytes per value of one field or of a
// combination of fields (dst_ip/dst_port), and the report as an aligned
// table. Memory grows with the number of distinct values, not of flows: a
// flow is folded into its value's counters and forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/output/output_options.h"

namespace host {

// "dst_ip/dst_port" -> {"dst_ip", "dst_port"}; empty when a part is empty.
std::vector<std::string> split_stats_key(std::string_view key_text);

struct StatsCounts {
    uint64_t flows = 0, packets = 0, bytes = 0;
};

struct StatsRow {
    std::vector<std::string> values;  // one per key field; "(none)" for an absent field
    StatsCounts counts;
};

struct StatsReport {
    std::vector<std::string> key_names;
    StatsOrder order = StatsOrder::Bytes;
    std::vector<StatsRow> top;  // largest first
    StatsCounts total;          // every flow added
    StatsCounts others;         // the flows of the values not in `top`
    size_t distinct = 0;        // values seen
};

// Percent of `part` in `total`; 0 when total is 0.
double stats_share(uint64_t part, uint64_t total);

class FlowStats {
public:
    explicit FlowStats(std::vector<std::string> key_names);
    const std::vector<std::string> &key_names() const { return key_names_; }

    // One flow: its value of each key field, in key order (nullopt: the field
    // is absent for this flow, counted as the value "(none)"). A call with the
    // wrong number of values is ignored and returns false.
    bool add(const std::vector<std::optional<std::string>> &values, uint64_t packets, uint64_t bytes);

    // The `n` values largest by `order`; ties go to the larger of the other
    // counts (bytes, packets, flows), then to the smaller value text.
    StatsReport report(size_t n, StatsOrder order) const;

private:
    std::vector<std::string> key_names_;
    std::unordered_map<std::string, StatsCounts> counts_;  // by encoded values
    StatsCounts total_;
};

// The report as a table: a title line, a header, one line per value with
// flows, packets and bytes and their shares, and a line for the values left
// out. Key values longer than 39 characters (the longest IPv6 address) are
// shortened in the middle, so the lines fit a terminal.
void print_stats(std::FILE *out, const StatsReport &report);

}  // namespace host
