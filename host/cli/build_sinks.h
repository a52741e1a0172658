// The sinks of one run, made from what it asks of its outputs
// (output_options.h): the printer (a table, CSV, JSON, or nothing), the
// statistics and their time slices, the report page, the IPFIX collector
// and the IPFIX file. They are made in two
// steps: the IPFIX outputs are checked before any plug-in starts, and the
// printer and the statistics need the fields the plug-ins register when
// they start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/meter/flow_sink.h"
#include "host/output/field_values.h"
#include "host/output/flow_printer.h"
#include "host/output/ipfix_collector.h"
#include "host/output/ipfix_exporter.h"
#include "host/output/ipfix_file.h"
#include "host/output/output_options.h"
#include "host/output/report/report_sink.h"
#include "host/output/report/slice_sink.h"
#include "host/output/stats_sink.h"
#include "host/services/field_registry.h"

namespace host {

struct Sinks {
    ipfix::Options ipfix_options;                  // also what --ipfix-elements prints with
    std::unique_ptr<ipfix::UdpExporter> ipfix;     // --ipfix
    std::unique_ptr<ipfix::IpfixFile> ipfix_file;  // --ipfix-file
    std::unique_ptr<FieldValues> values;           // what the printer and the statistics read
    std::unique_ptr<FlowPrinter> printer;          // always; format none prints nothing
    std::unique_ptr<StatsSink> stats;              // --stats
    std::FILE *stats_out = stdout;                 // standard error with csv and json
    std::unique_ptr<SliceSink> slices;             // --interval with --stats
    std::FILE *slices_out = stdout;
    std::unique_ptr<ReportSink> report;            // --report

    // Every sink made, in the order the flow meter is to hand them each flow.
    std::vector<FlowSink *> in_order() const;
    // Whether `sink` writes to standard output: once it has failed, the
    // summary cannot follow it there.
    bool writes_stdout(const FlowSink &sink) const;
};

// Step one, before any plug-in starts: the collector's address is checked
// and its socket connected, the IPFIX file created, so that a bad address or
// path ends the run before an input is opened or anything is sent. Neither
// is made for --ipfix-elements, which sends nothing. False with the message
// in `error`.
bool open_ipfix_sinks(const OutputOptions &options, const FieldRegistry &registry, uint64_t mac_offset,
                      Sinks &sinks, std::string &error);

// What the sinks learn of the run beyond its options, once its plug-ins are
// loaded and its flow meter made.
struct RunFacts {
    // The input library's own process kind runs (not --no-process), so the
    // fields it writes can have values (the country columns).
    bool input_process = true;
    // The time of the run's first packet, for relative times; nullopt
    // before it came.
    std::function<std::optional<uint64_t>()> first_packet;
    // For the report page: what was read (describe_input), the meter's
    // counts (final when it finishes), the host parser's reasons for "not
    // taken".
    std::string input;
    const MeterCounts *counts = nullptr;
    const ParserDeclines *declines = nullptr;
};

// Step two, once the plug-ins have registered their fields, which are the
// names --fields and --stats may use: the printer, the statistics and their
// slices, the report page. False with a message for the user in `error` (a
// wrong name lists the names there are).
bool build_sinks(const OutputOptions &options, const FieldRegistry &registry, uint64_t mac_offset,
                 const RunFacts &facts, Sinks &sinks, std::string &error);

}  // namespace host
