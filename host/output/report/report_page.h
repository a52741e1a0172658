// The report page: one self-contained HTML file (no request leaves it, no
// web address in it) with the run's summary, bytes and packets over time
// stacked by the values of one key (the tunnel mechanism), the top-N tables
// as --stats prints them, and the data it draws from as JSON in
// <script type="application/json" id="report-data">, for a program to read.
// Colours are the Okabe-Ito palette, told apart with colour-blindness; the
// page prints on A4 and works offline, without charts when no chart
// library was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/output/flow_stats.h"
#include "host/output/report/chart_library.h"
#include "host/output/report/time_slices.h"

namespace host::report {

struct Table {
    std::string key;    // the --stats key that prints the same numbers
    std::string title;  // for people: "Teredo servers"
    StatsReport stats;
};

// A table the run cannot fill: its field is not registered (a plug-in or
// its process kind not loaded).
struct MissingTable {
    std::string key, title, why;
};

struct Series {
    std::string label;  // the key's value, as --stats shows it
    std::string colour;
    std::vector<SliceCounts> counts;  // one per slice
};

struct NotTaken {
    std::string reason;
    uint64_t packets = 0;
};

struct PageData {
    std::string input;  // what was read, for the title
    bool has_span = false;
    uint64_t first_ns = 0, last_ns = 0;  // the flows' span
    uint64_t packets_read = 0, flows = 0, packets_in_flows = 0, bytes = 0, not_taken = 0;
    std::vector<NotTaken> not_taken_by_reason;
    size_t top = 10;
    StatsOrder order = StatsOrder::Bytes;
    std::vector<Table> tables;
    std::vector<MissingTable> missing;
    std::string series_key;  // "" when every flow is one series
    uint64_t slice_width_ns = 0;
    bool slice_width_automatic = true;
    uint64_t first_slice = 0;
    size_t slice_count = 0;
    std::vector<Series> series;
};

// The colour of a tunnel type's value (its people's name; "(none)" grey);
// any other value takes the palette's next colour, counted in `others`.
std::string series_colour(const std::string &value, size_t &others);

std::string render_page(const PageData &data, const ChartLibrary &chart);

}  // namespace host::report
