// Printing the flows: the host's own fields, then every registered field.
#pragma once

#include <cstdio>
#include <string>

#include "host/field_registry.h"
#include "host/flow_table.h"

namespace host {

enum class OutputFormat { Table, Csv, Json };

bool parse_format(const std::string &name, OutputFormat &out);

// Prints the flows sorted by time_first, then by key. An absent field (its
// validity callback says no) is empty in the table and CSV, null in JSON.
void print_flows(std::FILE *out, OutputFormat format, const FlowTable &flows,
                 const FieldRegistry &registry, bool with_macs);

}  // namespace host
