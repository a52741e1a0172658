/*
 * Turns each exported flow into one line of text and writes it to a stdio stream as a table, CSV
 * or JSON. The constructor prepares the layout for the format, and add() then builds a line from
 * the record and hands it to put(). The header is printed late, before the first flow or by
 * finish() when none came; JSON has no header. put() and flush() report trouble through failed(),
 * which keeps the first reason. With the format None, add, flush and finish succeed without
 * touching the stream.
 */
#include "host/output/flow_printer.h"

#include <cerrno>
#include <cstring>

namespace host {

bool parse_format(const std::string &name, OutputFormat &out) {
    if (name == "table") out = OutputFormat::Table;
    else if (name == "csv") out = OutputFormat::Csv;
    else if (name == "json") out = OutputFormat::Json;
    else if (name == "none") out = OutputFormat::None;
    else return false;
    return true;
}

FlowPrinter::FlowPrinter(std::FILE *out, OutputFormat format, const FieldValues &values,
                         std::optional<std::vector<SelectedField>> fields, std::optional<size_t> fit_width)
    : out_(out), format_(format), values_(values) {
    // Either columns_ or fields_ is filled, depending on the format. A table of chosen fields is
    // not fitted, so fit_width matters only for the default columns.
    if (format == OutputFormat::Table && fields)
        columns_ = selected_columns(values, *fields);
    else if (format == OutputFormat::Table)
        columns_ = fit_width ? fit_columns(default_columns(values), *fit_width) : default_columns(values);
    else
        fields_ = fields ? std::move(*fields) : all_fields(values.catalog());
}

// False, with the reason of the failed write kept for error(); EPIPE means
// the reader of a pipe has gone.
bool FlowPrinter::failed() {
    // The first failure wins: later ones leave error_ and reader_gone_ as they are, since errno
    // may by then tell of something else.
    if (error_.empty()) {
        reader_gone_ = errno == EPIPE;
        error_ = std::string("writing the flows failed: ") + std::strerror(errno);
    }
    return false;
}

bool FlowPrinter::put(const std::string &line) {
    if (std::fputs(line.c_str(), out_) != EOF && std::fputc('\n', out_) != EOF && !std::ferror(out_)) return true;
    return failed();
}

bool FlowPrinter::print_header() {
    // Set before the write, so a header that fails is not tried again by finish().
    header_printed_ = true;
    if (format_ == OutputFormat::Table) return put(table_line(columns_, nullptr));
    std::string line;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) line += ',';
        line += csv_cell(fields_[i].name);
    }
    return put(line);
}

bool FlowPrinter::flush() {
    if (format_ == OutputFormat::None) return true;
    if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    return failed();
}

bool FlowPrinter::add(const void *record, uint64_t) {
    if (format_ == OutputFormat::None) return true;
    if (format_ == OutputFormat::Table) {
        const std::vector<std::string> cells = table_cells(columns_, record);
        // A column that widens changes the layout from here on: the header
        // says so again (before the first flow it is printed only once).
        if (widen_columns(columns_, cells) && header_printed_ && !print_header()) return false;
        // On the first flow the columns have already been widened for its cells, so this header
        // fits them.
        if (!header_printed_ && !print_header()) return false;
        return put(table_line(columns_, cells, false));
    }
    if (!header_printed_ && format_ != OutputFormat::Json && !print_header()) return false;
    std::string line = format_ == OutputFormat::Json ? "{" : "";
    for (size_t i = 0; i < fields_.size(); ++i) {
        const SelectedField &f = fields_[i];
        std::optional<std::string> v = values_.text(f, record, ValueForm::Program);
        if (i) line += ',';
        if (format_ == OutputFormat::Csv) {
            line += csv_cell(v.value_or(""));
            continue;
        }
        line += json_string(f.name);
        line += ':';
        // Numbers and bit values go out without quotes, except the kFillFailed text, which is
        // quoted like a string.
        const ValueKind kind = values_.kind(f);
        if (!v) line += "null";
        else if ((kind == ValueKind::Number || kind == ValueKind::Bits) && *v != kFillFailed) line += *v;
        else line += json_string(*v);
    }
    if (format_ == OutputFormat::Json) line += '}';
    return put(line);
}

bool FlowPrinter::finish() {
    if (format_ == OutputFormat::None) return true;
    if (!header_printed_ && format_ != OutputFormat::Json && !print_header()) return false;
    return flush();
}

}  // namespace host
