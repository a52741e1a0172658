#include "host/output/table_layout.h"

#include <algorithm>

#include "host/output/presentation.h"

namespace host {

namespace {

using Text = std::optional<std::string>;

constexpr size_t kOuterEndpointWidth = 21;  // 255.255.255.255:65535
constexpr size_t kPacketsWidth = 5;
constexpr size_t kBytesWidth = 6;

// The protocols whose port fields are ports.
bool has_ports(uint64_t protocol) {
    return protocol == 6 || protocol == 17 || protocol == 132 || protocol == 33 || protocol == 136;
}

}  // namespace

std::string endpoint_text(const std::string &address, const Text &port, size_t width) {
    std::string suffix;
    if (port) suffix = (address.find(':') == std::string::npos ? ":" : ".") + *port;
    if (suffix.size() >= width) suffix.clear();
    return shorten_middle(address, width - suffix.size()) + suffix;
}

std::vector<TableColumn> default_columns(const FieldValues &values) {
    // Every host field is in the catalog.
    auto field = [&](std::string_view name) { return *values.find(name); };
    auto people = [&values](const SelectedField &f) {
        return [f, &values](const void *r) { return values.text(f, r, ValueForm::People); };
    };
    const auto time_first = field("time_first"), duration = field("duration"), protocol = field("protocol");
    auto outer = [&values, protocol](const SelectedField &ip, const SelectedField &port) {
        return [=, &values](const void *r) -> Text {
            Text address = values.text(ip, r, ValueForm::People);
            if (!address) return std::nullopt;
            Text p = has_ports(values.number(protocol, r).value_or(0)) ? values.text(port, r, ValueForm::People)
                                                                         : Text();
            return endpoint_text(*address, p, kOuterEndpointWidth);
        };
    };
    std::vector<TableColumn> columns{
        {"start", values.column(time_first).width, false, false, people(time_first)},
        {"duration", values.column(duration).width, true, false, people(duration)},
        {"proto", values.column(protocol).width, false, false, people(protocol)},
        {"outer src", kOuterEndpointWidth, true, false, outer(field("src_ip"), field("src_port"))},
        {"outer dst", kOuterEndpointWidth, false, true, outer(field("dst_ip"), field("dst_port"))},
        {"pkts", kPacketsWidth, true, false,
         [](const void *r) -> Text { return scaled_count(flow_packets(r), kPacketsWidth); }},
        {"bytes", kBytesWidth, true, false,
         [](const void *r) -> Text { return scaled_count(flow_bytes(r), kBytesWidth); }},
    };
    values.presentations().add_default_columns(values, columns);
    return columns;
}

std::vector<TableColumn> selected_columns(const FieldValues &values, const std::vector<SelectedField> &fields) {
    std::vector<TableColumn> columns;
    for (const SelectedField &f : fields) {
        const ColumnShape shape = values.column(f);
        columns.push_back({f.name, std::max(shape.width, f.name.size()), shape.right, false,
                           [f, &values](const void *r) { return values.text(f, r, ValueForm::People); }});
    }
    return columns;
}

std::string table_line(const std::vector<TableColumn> &columns, const void *record) {
    std::string line;
    std::vector<std::string> cells;
    for (const auto &c : columns) cells.push_back(record ? c.cell(record).value_or("") : c.header);
    for (size_t i = 0; i < columns.size(); ++i) {
        const TableColumn &c = columns[i];
        const std::string &text = cells[i];
        if (i != 0) {
            const bool blank = text.empty() && cells[i - 1].empty();
            line += c.arrow ? (record && blank ? "    " : " -> ") : " ";
        }
        const size_t pad = text.size() < c.width ? c.width - text.size() : 0;
        if (c.right) line.append(pad, ' ');
        line += text;
        if (!c.right) line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace host
