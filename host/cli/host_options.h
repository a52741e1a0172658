// The command line of zembrat-host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/meter/flow_timeouts.h"
#include "host/output/output_options.h"

namespace host {

struct Options {
    std::string input;                        // a plug-in's name or path; "ip6tun" for -r and -i
    std::optional<std::string> input_params;  // absent: the plug-in gets null
    std::vector<std::string> read;            // -r and file arguments, in order ("-": standard input)
    std::optional<std::string> interface;     // -i
    uint64_t packet_limit = 0;                // -c (0: none)
    std::optional<std::string> filter;        // -f, --filter
    std::vector<std::string> processes;
    std::string process_params;
    bool no_process = false;
    OutputOptions output;  // --format, --fields, --stats, --top, --order, --ipfix*
    bool mac_offset_zero = false;
    std::optional<std::string> geoip_dir;
    bool eof_wait = false;  // let the file readers' end-of-file waits happen
    TimeoutSettings timeouts;
    std::optional<uint64_t> max_flows;  // absent: the flow meter's default
    bool quiet = false;
};

// 0: run; 1: --help or --version printed; 2: bad arguments (message
// written).
int parse_options(int argc, char **argv, Options &options);

// Seconds, with up to nine decimals, as nanoseconds; false unless positive.
bool parse_seconds(const std::string &text, uint64_t &ns);

}  // namespace host
