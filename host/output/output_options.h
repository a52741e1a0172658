// What a run asks of its outputs: how the flows are printed, the statistics
// and their order, the IPFIX collector and file. The command line fills it
// (host/cli/host_options.h) and build_sinks makes the sinks from it
// (host/cli/build_sinks.h). It names no sink, so the options parser
// depends on this header alone and not on the output code behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class OutputFormat { Table, Csv, Json, None };

// "table", "csv", "json" or "none"; defined beside the printer that reads
// it (flow_printer.cpp).
bool parse_format(const std::string &name, OutputFormat &out);

// How people see times (-t): UTC ISO 8601 (the default), local time,
// seconds since the epoch, or seconds since the run's first packet.
enum class TimeFormat { Utc, Local, Epoch, Relative };

// "utc", "local", "epoch" or "relative"; defined beside the time texts
// (presentation.cpp).
bool parse_time_format(std::string_view name, TimeFormat &out);

enum class StatsOrder { Bytes, Packets, Flows };

// "bytes", "packets" or "flows"; defined beside the statistics
// (flow_stats.cpp).
bool parse_stats_order(std::string_view name, StatsOrder &out);
const char *stats_order_name(StatsOrder order);

namespace ipfix {
inline constexpr uint32_t kDefaultEnterprise = 32473;  // RFC 5612, for documentation
}

// What --ipfix-elements prints: the element table, pmacct's
// aggregate_primitives or an XML element file for libfixbuf.
enum class ElementsFormat { Table, Pmacct, Xml };

// "table", "pmacct" or "xml"; defined beside the printers (ipfix_elements.cpp).
bool parse_elements_format(std::string_view name, ElementsFormat &out);

struct OutputOptions {
    OutputFormat format = OutputFormat::Table;  // none when --stats is given without --format
    std::optional<std::string> fields;          // --fields, resolved once the plug-ins registered theirs
    TimeFormat time = TimeFormat::Utc;          // -t, --time: the table's and the statistics' times
    // The width of the terminal standard output is on; none when it is not
    // one. The default table is fitted to it (table_layout.h).
    std::optional<size_t> terminal_columns;
    std::optional<std::string> stats;           // --stats FIELD[/FIELD...]
    size_t top = 10;
    StatsOrder order = StatsOrder::Bytes;
    std::optional<uint64_t> interval_ns;  // --interval; 0 (auto): chosen from the span
    std::optional<std::string> report;    // --report FILE.html
    std::optional<std::string> ipfix;       // --ipfix COLLECTOR
    std::optional<std::string> ipfix_file;  // --ipfix-file PATH
    uint32_t ipfix_enterprise = ipfix::kDefaultEnterprise;
    uint32_t ipfix_domain = 1;    // observation domain of the collector's and the file's messages
    bool ipfix_elements = false;  // print the element table instead of reading packets
    ElementsFormat elements_format = ElementsFormat::Table;  // --as
};

}  // namespace host
