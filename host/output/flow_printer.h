// Printing the flows as they are exported: a table for people, or CSV and
// JSON for programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/output/field_values.h"
#include "host/meter/flow_sink.h"
#include "host/output/output_options.h"
#include "host/output/table_layout.h"

namespace host {

// Receives each flow when the host exports it (timed out, or at the end of
// input) and prints it at once, so memory stays bounded however long the
// run. The table has fixed column widths (table_layout.h): the default
// layout, fitted to `fit_width` characters when given (a terminal's), or
// one column per field of `fields`, whose address columns may widen once
// (the header is then printed again above the line). CSV and JSON print `fields`
// in their program form (field_values.h), every field ("all") when none are
// given; an absent field is empty in the table and CSV, null in JSON. A
// failed write (a full disk, a closed pipe) makes add/flush/finish return
// false, with the reason in error().
class FlowPrinter : public FlowSink {
public:
    FlowPrinter(std::FILE *out, OutputFormat format, const FieldValues &values,
                std::optional<std::vector<SelectedField>> fields = std::nullopt,
                std::optional<size_t> fit_width = std::nullopt);
    bool add(const void *record, uint64_t key) override;
    bool flush() override;
    // The header when no flow came, then a flush.
    bool finish() override;
    std::string error() const override { return error_; }
    // The failed write found a pipe whose reader has gone (EPIPE; the host
    // ignores SIGPIPE): the reader wanted no more, not a fault.
    bool reader_gone() const { return reader_gone_; }

private:
    bool print_header();
    bool put(const std::string &line);
    bool failed();

    std::FILE *out_;
    OutputFormat format_;
    const FieldValues &values_;
    std::vector<SelectedField> fields_;  // csv, json
    std::vector<TableColumn> columns_;   // table
    std::string error_;
    bool header_printed_ = false;
    bool reader_gone_ = false;
};

}  // namespace host
