// Printing the flows as they are exported: the host's own fields, then
// every registered field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/field_registry.h"
#include "host/flow_sink.h"

namespace host {

enum class OutputFormat { Table, Csv, Json, None };

// "table", "csv", "json" or "none".
bool parse_format(const std::string &name, OutputFormat &out);

// Receives each flow when the host exports it (timed out, or at the end of
// input). CSV and JSON print the flow at once, so memory stays bounded on
// long inputs; the table keeps every row until finish(), which aligns the
// columns and sorts the rows by time_first, then key (rows equal in both in
// export order). None prints nothing. An absent field (its validity
// callback says no) is empty in the table and CSV, null in JSON. The
// registry's fields must not change after construction. A failed write
// (a full disk, a closed pipe) makes add/flush/finish return false.
class FlowPrinter : public FlowSink {
public:
    // `mac_offset`: where the MAC area is in the record, 0 for none.
    FlowPrinter(std::FILE *out, OutputFormat format, const FieldRegistry &registry,
                uint64_t mac_offset);
    // Formats the flow now (the record may be reused after the call).
    bool add(const void *record, uint64_t key) override;
    bool flush() override;
    // The table's header and rows; the CSV header when no flow came.
    bool finish() override;
    std::string error() const override { return error_; }
    // The failed write found a pipe whose reader has gone (EPIPE; the host
    // ignores SIGPIPE): the reader wanted no more, not a fault.
    bool reader_gone() const { return reader_gone_; }

    using Cell = std::optional<std::string>;  // nullopt: field absent

private:
    struct Column {
        std::string name;
        bool numeric;  // a JSON number rather than a string
    };
    struct Row {
        uint64_t time_first;
        uint64_t key;
        std::vector<Cell> cells;
    };
    void print_header();
    void print_csv_line(const std::vector<Cell> &cells) const;
    bool written();

    std::FILE *out_;
    OutputFormat format_;
    const FieldRegistry &registry_;
    uint64_t mac_offset_;
    std::string error_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;  // table only
    bool header_printed_ = false;
    bool reader_gone_ = false;
};

}  // namespace host
