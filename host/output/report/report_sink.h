// --report FILE.html: every exported flow counted for the report page
// (report_page.h), which is written at the end of the run. The top-N tables
// are --stats sinks for the report's keys (tunnel mechanism, inner
// addresses, Teredo servers and clients, 6to4 and ISATAP IPv4 addresses,
// outer and inner countries, inner protocol, and the --stats key when one
// is given), so their numbers are exactly what --stats KEY prints for the
// same run; the charts are the time slices of the tunnel mechanism
// (slice_sink.h). Memory: that of the tables' distinct values and of the
// slices, not of the flows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/meter/flow_meter.h"
#include "host/meter/flow_sink.h"
#include "host/output/field_values.h"
#include "host/output/report/chart_library.h"
#include "host/output/report/report_page.h"
#include "host/output/report/slice_sink.h"
#include "host/output/stats_sink.h"
#include "host/services/packet_parser.h"

namespace host {

struct ReportSettings {
    std::string path;
    std::string input;  // what was read, for the page's title
    size_t top = 10;
    StatsOrder order = StatsOrder::Bytes;
    uint64_t interval_ns = 0;               // 0: the slices' width chosen from the span
    std::optional<std::string> stats_key;   // --stats: its table first
    const MeterCounts *counts = nullptr;    // the meter's, final when finish() runs
    const ParserDeclines *declines = nullptr;  // null: "not taken" without reasons
};

// The input library's file name and its parameter string, for the page.
std::string describe_input(const std::string &library, const std::optional<std::string> &params);

class ReportSink : public FlowSink {
public:
    // Finds the chart library and creates (or empties) the file, so that a
    // path that cannot be written is known before any packet is read; null
    // with a message then.
    static std::unique_ptr<ReportSink> open(const FieldValues &values, ReportSettings settings,
                                            std::string &error);
    ~ReportSink() override;

    bool add(const void *record, uint64_t key) override;
    bool flush() override { return true; }
    // Writes the page.
    bool finish() override;
    std::string error() const override { return error_; }

    const report::ChartLibrary &chart() const { return chart_; }

private:
    struct Table {
        std::string key, title;
        std::unique_ptr<StatsSink> sink;
    };
    ReportSink(const FieldValues &values, ReportSettings settings, std::FILE *file);

    const FieldValues &values_;
    ReportSettings settings_;
    std::FILE *file_;
    report::ChartLibrary chart_;
    std::vector<Table> tables_;
    std::vector<report::MissingTable> missing_;
    std::unique_ptr<SliceSink> slices_;
    std::string series_key_;
    bool has_span_ = false;
    uint64_t first_ns_ = 0, last_ns_ = 0;
    std::string error_;
};

}  // namespace host
