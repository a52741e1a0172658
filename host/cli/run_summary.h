// What a run says at its end: packets read, flows, packets in flows and
// packets not taken; and what reached the collector and the IPFIX file.
#pragma once

#include <cstdint>

#include "host/cli/host_options.h"
#include "host/meter/flow_meter.h"
#include "host/cli/build_sinks.h"

namespace host {

// After the table on standard output; on standard error with the other
// formats, and when standard output has failed. A summary that cannot be
// written to standard output goes to standard error instead; the return is
// the exit status that failure gives (0: written): 1, or 128 + SIGPIPE,
// quietly, when the reader of a pipe has gone.
int print_summary(const Options &options, const MeterCounts &counts, bool stdout_lost);

// On standard error, for each IPFIX sink; with --quiet too when any flow
// did not arrive.
void print_export_summary(const Options &options, uint64_t exported, const Sinks &sinks);

}  // namespace host
