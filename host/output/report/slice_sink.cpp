/*
 * Spreads flows over time slices per value of a key and prints the result as a table for people,
 * or as CSV or JSON lines. Each flow is turned into its value texts, joined into one string that
 * names its series in TimeSlices. A StatsSink on the same key, given by the caller or owned here,
 * supplies the order of the values and their texts. The writers take rows from that ranking and
 * look up each series by the row's values, so both sides must produce identical texts.
 */
#include "host/output/report/slice_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/output/presentation.h"
#include "host/output/report/report_text.h"
#include "host/services/flow_record.h"

namespace host {

namespace {

constexpr const char *kAbsent = "(none)";  // as --stats shows an absent field

// Length-prefixed, so that no value text can make two combinations meet.
std::string joined(const std::vector<std::string> &values) {
    // {"ab", "c"} gives "2:ab1:c" and {"a", "bc"} gives "1:a2:bc", though both read "abc" when
    // simply run together. No values give the empty string, the one series of an empty key.
    std::string key;
    for (const auto &v : values) {
        key += std::to_string(v.size());
        key += ':';
        key += v;
    }
    return key;
}


// Any order other than packets is shown in bytes.
uint64_t measure(const SliceCounts &c, StatsOrder order) {
    return order == StatsOrder::Packets ? c.packets : c.bytes;
}

}  // namespace

std::string slice_width_text(uint64_t w) {
    constexpr uint64_t kMs = 1000000, kS = 1000 * kMs;
    struct Unit {
        uint64_t ns;
        const char *name;
    };
    // Tries the largest unit first and takes the first that divides the width exactly: 5400 s is
    // no whole number of hours and becomes "90 min".
    for (const Unit &u : {Unit{86400 * kS, "d"}, Unit{3600 * kS, "h"}, Unit{60 * kS, "min"}, Unit{kS, "s"},
                          Unit{kMs, "ms"}})
        if (w % u.ns == 0) return std::to_string(w / u.ns) + " " + u.name;
    // Reached only when the width is no whole number of milliseconds, so a nonzero digit stands
    // after the decimal point and stops the trimming of zeros.
    std::string text = seconds_text(w);
    while (text.back() == '0') text.pop_back();
    return text + " s";
}

SliceSink::SliceSink(std::FILE *out, const FieldValues &values, SliceSettings settings, const FlowStats *ranking)
    : out_(out), values_(values), settings_(std::move(settings)), ranking_(ranking),
      slices_(settings_.width_ns), scratch_(settings_.key.size()) {
    // Reads the key from settings_, since the parameter has been moved from by now.
    if (ranking_ == nullptr)
        own_ranking_ = std::make_unique<StatsSink>(out, values,
                                                   StatsSettings{settings_.key, settings_.top, settings_.order, false});
}

bool SliceSink::add(const void *record, uint64_t key) {
    // With a ranking from outside, its owner must add the same flows to it; they aren't counted
    // here.
    if (own_ranking_) own_ranking_->add(record, key);
    // Absent fields get the text the ranking uses for them; a different one would make series()
    // miss those flows and return zeros.
    for (size_t i = 0; i < settings_.key.size(); ++i)
        scratch_[i] = values_.text(settings_.key[i], record, ValueForm::People).value_or(kAbsent);
    slices_.add(joined(scratch_), record_field<uint64_t>(record, FR_TIME_FIRST),
                record_field<uint64_t>(record, FR_TIME_LAST), flow_packets(record), flow_bytes(record));
    return true;
}

std::vector<SliceCounts> SliceSink::series(const std::vector<std::string> &values) const {
    return slices_.series(joined(values));
}

bool SliceSink::finish() {
    // Returns before out_ is touched, as it may be null in this case.
    if (settings_.output == SliceOutput::None) return true;
    if (settings_.output == SliceOutput::People ? write_people() : write_lines()) {
        // The ferror test also catches failed prints whose result the writers don't check, such as
        // the table's heading.
        if (std::fflush(out_) == 0 && !std::ferror(out_)) return true;
    }
    error_ = std::string("writing the time slices failed: ") + std::strerror(errno);
    return false;
}

// One line per slice, one column per top value and one for the rest.
bool SliceSink::write_people() {
    const StatsReport r = stats().report(settings_.top, settings_.order);
    std::string key;
    for (const auto &k : r.key_names) key += (key.empty() ? "" : "/") + k;
    std::fprintf(out_, "\n%s per %s slice of %s (%s), each flow spread evenly over its duration:\n",
                 settings_.order == StatsOrder::Packets ? "Packets" : "Bytes",
                 slice_width_text(slices_.width_ns()).c_str(), key.empty() ? "all flows" : key.c_str(),
                 slices_.automatic() ? "width chosen from the span" : "width from --interval");
    // head has one entry more than columns, because its first names the slice start; a column and
    // its name must be added together.
    std::vector<std::vector<SliceCounts>> columns;
    std::vector<std::string> head{"slice start"};
    for (const auto &row : r.top) {
        columns.push_back(series(row.values));
        std::string name;
        for (const auto &v : row.values) name += (name.empty() ? "" : "/") + v;
        head.push_back(name.empty() ? "all" : name);
    }
    // Each series has exactly this many cells, zeros included, so indexing a column by k stays in
    // range.
    const size_t n = slices_.slice_count();
    if (r.others.flows != 0) {
        // The rest: every slice's whole minus the top values'.
        std::vector<SliceCounts> rest(n);
        // Asks for all values in the same order; those after the top ones are added up slice by
        // slice. With 14 distinct values and a top of 10, four are summed under "(4 more)".
        const StatsReport all = stats().report(r.distinct, settings_.order);
        for (size_t i = r.top.size(); i < all.top.size(); ++i) {
            std::vector<SliceCounts> s = series(all.top[i].values);
            for (size_t k = 0; k < n; ++k) {
                rest[k].packets += s[k].packets;
                rest[k].bytes += s[k].bytes;
            }
        }
        columns.push_back(std::move(rest));
        head.push_back(std::string("(").append(std::to_string(r.distinct - r.top.size())).append(" more)"));
    }
    std::vector<std::vector<std::string>> lines{head};
    for (size_t k = 0; k < n; ++k) {
        // Slice numbers count from the epoch, so number times width is the start time itself.
        std::vector<std::string> cells{time_text((slices_.first_slice() + k) * slices_.width_ns())};
        for (const auto &c : columns) cells.push_back(std::to_string(measure(c[k], settings_.order)));
        lines.push_back(std::move(cells));
    }
    // Each column is as wide as its longest cell, heading included, so all lines must be built
    // before the first is printed.
    std::vector<size_t> width(head.size(), 0);
    for (const auto &l : lines)
        for (size_t c = 0; c < l.size(); ++c) width[c] = std::max(width[c], l[c].size());
    for (const auto &l : lines) {
        std::string text;
        for (size_t c = 0; c < l.size(); ++c) {
            // The first column is padded on the right and the others on the left, so that digits
            // line up: "42" in a column of width 5 gets the two separating spaces and three more.
            if (c != 0) text += "  ";
            if (c != 0) text.append(width[c] - l[c].size(), ' ');
            text += l[c];
            if (c == 0) text.append(width[c] - l[c].size(), ' ');
        }
        if (std::fprintf(out_, "%s\n", text.c_str()) < 0) return false;
    }
    return true;
}

// CSV or JSON lines: slice, value, packets, bytes, for every value.
bool SliceSink::write_lines() {
    // The inner report gives the number of distinct values, and the outer one asks for that many
    // rows, so the top limit doesn't apply here.
    const StatsReport all = stats().report(stats().report(0, settings_.order).distinct, settings_.order);
    const bool csv = settings_.output == SliceOutput::Csv;
    if (csv) {
        std::string head = "slice_start,slice_end";
        for (const auto &k : all.key_names) head.append(",").append(csv_cell(k));
        if (std::fprintf(out_, "%s,packets,bytes\n", head.c_str()) < 0) return false;
    }
    // rows[v] holds the series of all.top[v]; the loops below rely on this shared index.
    std::vector<std::vector<SliceCounts>> rows;
    for (const auto &row : all.top) rows.push_back(series(row.values));
    const uint64_t w = slices_.width_ns();
    for (size_t k = 0; k < slices_.slice_count(); ++k) {
        const uint64_t start = (slices_.first_slice() + k) * w;
        const std::string from = seconds_text(start), to = seconds_text(start + w);
        for (size_t v = 0; v < rows.size(); ++v) {
            const SliceCounts &c = rows[v][k];
            // A value without traffic in a slice gets no line, which changes no sums.
            if (c.packets == 0 && c.bytes == 0) continue;
            std::string line;
            if (csv) {
                line = from + "," + to;
                for (const auto &value : all.top[v].values) line.append(",").append(csv_cell(value));
                line.append(",").append(std::to_string(c.packets)).append(",").append(std::to_string(c.bytes));
            } else {
                line = "{\"slice_start\":\"" + from + "\",\"slice_end\":\"" + to + "\"";
                // Key names and values are paired by position, one JSON member for each field of
                // the key.
                for (size_t f = 0; f < all.key_names.size(); ++f)
                    line.append(",").append(report::json_string(all.key_names[f])).append(":").append(
                        report::json_string(all.top[v].values[f]));
                line += ",\"packets\":" + std::to_string(c.packets) + ",\"bytes\":" + std::to_string(c.bytes) + "}";
            }
            if (std::fprintf(out_, "%s\n", line.c_str()) < 0) return false;
        }
    }
    return true;
}

}  // namespace host
