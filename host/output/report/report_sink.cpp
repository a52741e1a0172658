/*
 * Collects every exported flow for the HTML report and writes the page once, at the end of the
 * run. The output file is opened first; the constructor then sets up one counting sink per table
 * plus one time-slice sink for the charts. Each flow goes through all of these sinks and widens
 * the overall time span. finish() reads their totals, rankings and series into one PageData,
 * renders it and closes the file.
 */
#include "host/output/report/report_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/output/report/report_page.h"
#include "host/output/tunnel_presentation.h"
#include "host/services/flow_record.h"

namespace host {

std::string describe_input(const std::string &library, const std::optional<std::string> &params) {
    const size_t slash = library.rfind('/');
    std::string text = slash == std::string::npos ? library : library.substr(slash + 1);
    return params ? text + " " + *params : text;
}

std::unique_ptr<ReportSink> ReportSink::open(const FieldValues &values, ReportSettings settings,
                                             std::string &error) {
    // Mode "w" empties an existing file at once, so a run that ends before finish() leaves an
    // empty report behind.
    std::FILE *file = std::fopen(settings.path.c_str(), "w");
    if (file == nullptr) {
        error = "--report: cannot create " + settings.path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ReportSink>(new ReportSink(values, std::move(settings), file));
}

ReportSink::ReportSink(const FieldValues &values, ReportSettings settings, std::FILE *file)
    : values_(values), settings_(std::move(settings)), file_(file),
      chart_(report::load_chart_library(report::chart_library_candidates())) {
    std::vector<tunnel::ReportTable> wanted = tunnel::report_tables();
    // The extra key is inserted only when no standard table has it, so that no key is counted
    // twice.
    if (settings_.stats_key &&
        std::none_of(wanted.begin(), wanted.end(), [&](const tunnel::ReportTable &w) { return w.key == *settings_.stats_key; }))
        wanted.insert(wanted.begin(), tunnel::ReportTable{*settings_.stats_key, "The --stats key"});
    for (const auto &w : wanted) {
        // These sinks get no output stream: their finish() is not called here, and only their
        // stats() are read.
        StatsSettings s{{}, settings_.top, settings_.order, false};
        std::string why;
        if (!resolve_stats_key(w.key, values_.catalog(), s.key, why)) {
            missing_.push_back({w.key, w.title, "the plug-ins loaded give no such field"});
            continue;
        }
        tables_.push_back({w.key, w.title, std::make_unique<StatsSink>(nullptr, values_, std::move(s))});
    }
    // The charts: the tunnel mechanism, or every flow as one series
    // without the tunnel plug-in.
    SliceSettings slices{{}, settings_.interval_ns, settings_.top, settings_.order, SliceOutput::None};
    std::string why;
    const FlowStats *ranking = nullptr;  // the table of the same key, which counts the same flows
    if (resolve_stats_key(std::string(tunnel::report_series_field()), values_.catalog(), slices.key, why)) {
        series_key_ = tunnel::report_series_field();
        for (const auto &t : tables_)
            if (t.key == series_key_) ranking = &t.sink->stats();
    }
    // The slice sink keeps a pointer into a table's StatsSink. That sink sits behind a unique_ptr
    // and tables_ is declared before slices_, so it outlives its user.
    slices_ = std::make_unique<SliceSink>(nullptr, values_, std::move(slices), ranking);
}

ReportSink::~ReportSink() {
    if (file_ != nullptr) std::fclose(file_);
}

bool ReportSink::add(const void *record, uint64_t key) {
    // The tables count the flow before the slices do; when a table serves as the ranking, this is
    // the only place where its flows are counted.
    for (auto &t : tables_) t.sink->add(record, key);
    slices_->add(record, key);
    const uint64_t first = record_field<uint64_t>(record, FR_TIME_FIRST);
    // A last time before the first counts as the first, as in TimeSlices::add, so the page's span
    // agrees with the slices.
    const uint64_t last = std::max(first, record_field<uint64_t>(record, FR_TIME_LAST));
    // The first flow sets both ends; otherwise the initial 0 would win every minimum.
    first_ns_ = has_span_ ? std::min(first_ns_, first) : first;
    last_ns_ = has_span_ ? std::max(last_ns_, last) : last;
    has_span_ = true;
    return true;
}

bool ReportSink::finish() {
    if (file_ == nullptr) return true;  // written already
    report::PageData d;
    d.input = settings_.input;
    d.has_span = has_span_;
    d.first_ns = first_ns_;
    d.last_ns = last_ns_;
    // Asks for no rows, just the totals and the number of distinct values, which later serves as
    // the row limit for the series.
    const StatsReport all = slices_->stats().report(0, settings_.order);
    d.flows = all.total.flows;
    d.packets_in_flows = all.total.packets;
    d.bytes = all.total.bytes;
    if (settings_.counts) {
        d.packets_read = settings_.counts->packets_read;
        d.not_taken = settings_.counts->not_taken;
    }
    if (settings_.declines) {
        const ParserDeclines &p = *settings_.declines;
        d.not_taken_by_reason = {
            {"not Ethernet II: an 802.3/LLC frame, or under 14 bytes", p.not_ethernet},
            {"no IPv4 or IPv6 behind the link layer (ARP, PPPoE, an MPLS stack past its first label, others)",
             p.no_ip},
            {"IP or transport header cut short or malformed", p.bad_ip},
        };
        // A plug-in may decline a frame before the host's parser sees it.
        const uint64_t parsed = p.not_ethernet + p.no_ip + p.bad_ip;
        // What the parser's three reasons don't explain: with 10 not taken and 7 parsed, 3 remain.
        // The comparison keeps the unsigned subtraction from wrapping when the parser counted
        // more.
        d.not_taken_by_reason.push_back(
            {"declined by the input plug-in itself, before or without the host's parse",
             d.not_taken > parsed ? d.not_taken - parsed : 0});
    } else {
        d.not_taken_by_reason = {{"not read as IPv4 or IPv6", d.not_taken}};
    }
    d.top = settings_.top;
    d.order = settings_.order;
    for (const auto &t : tables_)
        d.tables.push_back({t.key, t.title, t.sink->stats().report(settings_.top, settings_.order)});
    d.missing = missing_;
    d.series_key = series_key_;
    const TimeSlices &s = slices_->slices();
    d.slice_width_ns = s.width_ns();
    d.slice_width_automatic = s.automatic();
    d.first_slice = s.first_slice();
    d.slice_count = s.slice_count();
    // Carried from one series_colour call to the next, so that values without a fixed colour move
    // along the palette.
    size_t others = 0;
    for (const auto &row : slices_->stats().report(all.distinct, settings_.order).top) {
        std::string label;
        // The joined label is for display; the series is looked up by the separate values, since
        // "a/b" could come from one value or two.
        for (const auto &v : row.values) label += (label.empty() ? "" : "/") + v;
        if (row.values.empty()) label = "all flows";
        d.series.push_back({label, report::series_colour(label, others), slices_->series(row.values)});
    }

    const std::string page = report::render_page(d, chart_);
    // Flushing here brings out errors of buffered data while they still count as a write failure.
    const bool written = std::fwrite(page.data(), 1, page.size(), file_) == page.size() && std::fflush(file_) == 0;
    // Saved before fclose, which may overwrite errno; the message below uses it when the write
    // failed, and fclose's own errno otherwise.
    const int why = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && closed) return true;
    error_ = "writing the report " + settings_.path + " failed: " + std::strerror(written ? errno : why);
    return false;
}

}  // namespace host
