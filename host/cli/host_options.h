// The command line of zembrat-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/output/flow_printer.h"
#include "host/output/flow_stats.h"
#include "host/meter/flow_timeouts.h"
#include "host/output/ipfix_exporter.h"

namespace host {

struct Options {
    std::string input;
    std::optional<std::string> input_params;  // absent: the plug-in gets null
    std::vector<std::string> processes;
    std::string process_params;
    bool no_process = false;
    OutputFormat format = OutputFormat::Table;  // none when --stats is given without --format
    std::optional<std::string> fields;          // --fields, resolved once the plug-ins registered theirs
    std::optional<std::string> stats;           // --stats FIELD[/FIELD...]
    size_t top = 10;
    StatsOrder order = StatsOrder::Bytes;
    std::optional<uint64_t> interval_ns;  // --interval; 0 (auto): chosen from the span
    std::optional<std::string> report;    // --report FILE.html
    bool mac_offset_zero = false;
    std::optional<std::string> geoip_dir;
    bool eof_wait = false;  // let the file readers' end-of-file waits happen
    TimeoutSettings timeouts;
    std::optional<std::string> ipfix;
    std::optional<std::string> ipfix_file;
    uint32_t ipfix_enterprise = ipfix::kDefaultEnterprise;
    bool ipfix_elements = false;
    bool quiet = false;
};

// 0: run; 1: --help printed; 2: bad arguments (message written).
int parse_options(int argc, char **argv, Options &options);

// Seconds, with up to nine decimals, as nanoseconds; false unless positive.
bool parse_seconds(const std::string &text, uint64_t &ns);

}  // namespace host
