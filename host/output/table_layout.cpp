/*
 * Builds the columns of the flow table and turns records into aligned lines. A layout comes from
 * default_columns, which fit_columns can cut to a width, or from selected_columns; table_cells
 * then fetches one record's texts, widen_columns may enlarge columns for them, and table_line pads
 * and joins them. Cells and columns are matched by index, so both must come from the same layout.
 * The cell functions hold a reference to the FieldValues, which must outlive the columns.
 */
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
    // At least one character must remain for the address; this also keeps the unsigned subtraction
    // below from wrapping.
    if (suffix.size() >= width) suffix.clear();
    return shorten_middle(address, width - suffix.size()) + suffix;
}

std::vector<TableColumn> default_columns(const FieldValues &values) {
    using namespace column_rank;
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
            // A missing protocol counts as 0, which has no ports, so the address then stands
            // alone.
            Text p = has_ports(values.number(protocol, r).value_or(0)) ? values.text(port, r, ValueForm::People)
                                                                         : Text();
            return endpoint_text(*address, p, kOuterEndpointWidth);
        };
    };
    const ColumnShape start = values.column(time_first);
    std::optional<TableColumn::Narrow> time_of_day;
    // The short form is offered only when it saves space; otherwise fit_columns has no step for
    // the start column.
    if (const size_t narrow = time_text_width(values.settings().time, false); narrow < start.width)
        time_of_day = TableColumn::Narrow{narrow,
                                          [time_first, &values](const void *r) -> Text {
                                              return values.people_time(*values.number(time_first, r), false);
                                          },
                                          kStartDate};
    std::vector<TableColumn> columns{
        {"start", start.width, start.right, false, people(time_first), 0, time_of_day},
        {"duration", values.column(duration).width, true, false, people(duration), kDuration},
        {"proto", values.column(protocol).width, false, false, people(protocol), kProtocol},
        {"outer src", kOuterEndpointWidth, true, false, outer(field("src_ip"), field("src_port"))},
        {"outer dst", kOuterEndpointWidth, false, true, outer(field("dst_ip"), field("dst_port"))},
        {"pkts", kPacketsWidth, true, false,
         [](const void *r) -> Text { return scaled_count(flow_packets(r), kPacketsWidth); }, kPackets},
        {"bytes", kBytesWidth, true, false,
         [](const void *r) -> Text { return scaled_count(flow_bytes(r), kBytesWidth); }, kBytes},
    };
    values.presentations().add_default_columns(values, columns);
    return columns;
}

size_t table_width(const std::vector<TableColumn> &columns) {
    size_t width = 0;
    // The separators must match those of table_line. Two columns of 21, the second with an arrow,
    // make 21 + 4 + 21 = 46.
    for (size_t i = 0; i < columns.size(); ++i) width += (i == 0 ? 0 : columns[i].arrow ? 4 : 1) + columns[i].width;
    return width;
}

// Takes one step at a time and measures the line before each. With widths 10, 8 and 6 at ranks 0,
// 20 and 70, the line takes 26; for a width of 20 the last column goes, which leaves 19, and the
// one of rank 20 stays.
std::vector<TableColumn> fit_columns(const std::vector<TableColumn> &columns, size_t width) {
    const size_t n = columns.size();
    std::vector<char> kept(n, 1), full(n, 1);
    auto line_width = [&] {
        size_t w = 0;
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            if (!kept[i]) continue;
            w += (first ? 0 : columns[i].arrow ? 4 : 1) + (full[i] ? columns[i].width : columns[i].narrow->width);
            first = false;
        }
        return w;
    };
    struct Step {
        unsigned rank;
        size_t column;
        bool full_form;  // the full form of a column with a narrow one, else the column and its arrow columns
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < n; ++i) {
        // An arrow column gets no step of its own, whatever its rank, because it leaves with the
        // column to its left.
        if (columns[i].rank != 0 && !columns[i].arrow) steps.push_back({columns[i].rank, i, false});
        if (columns[i].narrow) steps.push_back({columns[i].narrow->full_rank, i, true});
    }
    std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) {
        return a.rank != b.rank ? a.rank > b.rank : a.column > b.column;
    });
    for (const Step &s : steps) {
        if (line_width() <= width) break;
        if (s.full_form) {
            full[s.column] = 0;
            continue;
        }
        // The arrow columns that follow go too, or their arrow would point from an unrelated
        // column.
        for (size_t j = s.column; j < n && (j == s.column || columns[j].arrow); ++j) kept[j] = 0;
    }
    std::vector<TableColumn> out;
    for (size_t i = 0; i < n; ++i) {
        if (!kept[i]) continue;
        out.push_back(columns[i]);
        if (!full[i]) {
            out.back().width = columns[i].narrow->width;
            out.back().cell = columns[i].narrow->cell;
        }
        // The form is settled here, so fitting the result again cannot offer the narrow one a
        // second time.
        out.back().narrow.reset();
    }
    return out;
}

std::vector<TableColumn> selected_columns(const FieldValues &values, const std::vector<SelectedField> &fields) {
    std::vector<TableColumn> columns;
    for (const SelectedField &f : fields) {
        const ColumnShape shape = values.column(f);
        TableColumn c{f.name, std::max(shape.width, f.name.size()), shape.right, false,
                      [f, &values](const void *r) { return values.text(f, r, ValueForm::People); }};
        // The name may already be wider than the kind's widest value: a 12-letter name with a
        // widest of 10 gives 12, and the column then never widens.
        c.widest = shape.widest != 0 ? std::max(shape.widest, c.width) : 0;
        columns.push_back(std::move(c));
    }
    return columns;
}

std::vector<std::string> table_cells(const std::vector<TableColumn> &columns, const void *record) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (const auto &c : columns) cells.push_back(record ? c.cell(record).value_or("") : c.header);
    return cells;
}

bool widen_columns(std::vector<TableColumn> &columns, const std::vector<std::string> &cells) {
    bool widened = false;
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
        TableColumn &c = columns[i];
        // The width jumps straight to the widest, so a column widens at most once; a cell longer
        // than that still overflows.
        if (c.widest > c.width && cells[i].size() > c.width) {
            c.width = c.widest;
            widened = true;
        }
    }
    return widened;
}

std::string table_line(const std::vector<TableColumn> &columns, const std::vector<std::string> &cells,
                       bool header) {
    std::string line;
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
        const TableColumn &c = columns[i];
        const std::string &text = cells[i];
        if (i != 0) {
            // Both separators are four characters, so a flow without either endpoint keeps the
            // later columns in place.
            const bool blank = text.empty() && cells[i - 1].empty();
            line += c.arrow ? (!header && blank ? "    " : " -> ") : " ";
        }
        // A text longer than its column is printed whole with no padding, which shifts the rest of
        // that line.
        const size_t pad = text.size() < c.width ? c.width - text.size() : 0;
        if (c.right) line.append(pad, ' ');
        line += text;
        if (!c.right) line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string table_line(const std::vector<TableColumn> &columns, const void *record) {
    return table_line(columns, table_cells(columns, record), record == nullptr);
}

}  // namespace host
