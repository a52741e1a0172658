/*
 * Builds one self-contained HTML report page as a string from a run's figures and an optional
 * chart library. render_page joins the parts in page order: the head with policy, style and error
 * script, then summary, charts section and tables, and last the JSON data, the library and the
 * drawing script. Summary and tables are finished HTML, while the charts are built in the browser
 * from the JSON. Colours tie the two together: each series carries one, and table rows for the
 * same value reuse it.
 */
#include "host/output/report/report_page.h"

#include <cstdio>
#include <map>

#include "host/output/presentation.h"
#include "host/output/report/slice_sink.h"
#include "host/output/report/report_text.h"
#include "host/output/tunnel_presentation.h"

namespace host::report {

namespace {

// Okabe-Ito: orange, sky blue, bluish green, yellow, blue, vermillion,
// reddish purple, black; told apart by people with any common form of
// colour-blindness. Flows without a tunnel are grey.
constexpr const char *kOrange = "#E69F00", *kSkyBlue = "#56B4E9", *kGreen = "#009E73", *kYellow = "#F0E442",
                     *kBlue = "#0072B2", *kVermillion = "#D55E00", *kPurple = "#CC79A7", *kBlack = "#000000",
                     *kGrey = "#999999";
// Starts with yellow and black, the two colours the palette in series_colour leaves out, so the
// first two unknown values do not share a colour with a known one. From the third on, a colour may
// appear twice in a stack.
constexpr const char *kOthers[] = {kYellow, kBlack, kOrange, kSkyBlue, kGreen, kBlue, kVermillion, kPurple};

std::string n(uint64_t v) { return std::to_string(v); }

// The one-decimal text is used unchanged in the JSON, the percent cells and the bar widths, so the
// three agree.
std::string share_text(uint64_t part, uint64_t total) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", stats_share(part, total));
    return text;
}


std::string key_text(const std::vector<std::string> &names) {
    std::string key;
    for (const auto &k : names) key += (key.empty() ? "" : "/") + k;
    return key;
}

// ---- the embedded data -------------------------------------------------

std::string json_counts(const StatsCounts &c, const StatsCounts &total) {
    // Returns members without enclosing braces, so that json_table can place them after a member
    // of its own. Shares are quoted, which keeps the trailing zero of a text such as 50.0.
    return "\"flows\":" + n(c.flows) + ",\"packets\":" + n(c.packets) + ",\"bytes\":" + n(c.bytes) +
           ",\"shares\":{\"flows\":\"" + share_text(c.flows, total.flows) + "\",\"packets\":\"" +
           share_text(c.packets, total.packets) + "\",\"bytes\":\"" + share_text(c.bytes, total.bytes) + "\"}";
}

std::string json_table(const Table &t) {
    const StatsReport &r = t.stats;
    std::string j = "{\"key\":" + json_string(t.key) + ",\"title\":" + json_string(t.title) + ",\"names\":[";
    for (size_t i = 0; i < r.key_names.size(); ++i) {
        j += i ? "," : "";
        j += json_string(r.key_names[i]);
    }
    j += "],\"order\":" + json_string(stats_order_name(r.order)) + ",\"distinct\":" + n(r.distinct);
    j += ",\"total\":{\"flows\":" + n(r.total.flows) + ",\"packets\":" + n(r.total.packets) +
         ",\"bytes\":" + n(r.total.bytes) + "},\"rows\":[";
    for (size_t i = 0; i < r.top.size(); ++i) {
        j += i ? "," : "";
        j += "{\"values\":[";
        for (size_t v = 0; v < r.top[i].values.size(); ++v) {
            j += v ? "," : "";
            j += json_string(r.top[i].values[v]);
        }
        j += "]," + json_counts(r.top[i].counts, r.total) + "}";
    }
    // The rest as one object: with 40 distinct values and 10 rows it stands for 30. The
    // subtraction is unsigned, so `top` must not hold more rows than `distinct`. Unlike the HTML
    // table, the JSON has this entry even when nothing was left out.
    j += "],\"others\":{\"values\":" + n(r.distinct - r.top.size()) + "," + json_counts(r.others, r.total) + "}}";
    return j;
}

// Entry i belongs to slice i, since the drawing script matches values to its labels by position; a
// slice without traffic therefore needs its 0 in `counts`.
std::string json_numbers(const std::vector<SliceCounts> &counts, bool bytes) {
    std::string j = "[";
    for (size_t i = 0; i < counts.size(); ++i) {
        j += i ? "," : "";
        j += n(bytes ? counts[i].bytes : counts[i].packets);
    }
    return j + "]";
}

// The drawing script parses this object and reads the slices by name: count, width_ms, width_text,
// first_start_ms, and each series' label, colour, bytes and packets. Renaming one of these here
// breaks the charts without a compile error. Brackets are opened in one statement and closed in a
// later one, so a new member must go in before or after a whole one.
std::string json_data(const PageData &d, const ChartLibrary &chart) {
    std::string j = "{\"format\":\"zembrat-host report 1\",\"input\":" + json_string(d.input);
    if (d.has_span)
        j += ",\"span\":{\"first\":\"" + seconds_text(d.first_ns) + "\",\"last\":\"" + seconds_text(d.last_ns) +
             "\",\"first_text\":" + json_string(time_text(d.first_ns)) +
             ",\"last_text\":" + json_string(time_text(d.last_ns)) + "}";
    else
        j += ",\"span\":null";
    j += ",\"counts\":{\"packets_read\":" + n(d.packets_read) + ",\"flows\":" + n(d.flows) +
         ",\"packets_in_flows\":" + n(d.packets_in_flows) + ",\"bytes\":" + n(d.bytes) +
         ",\"not_taken\":" + n(d.not_taken) + "},\"not_taken_by_reason\":[";
    for (size_t i = 0; i < d.not_taken_by_reason.size(); ++i) {
        j += i ? "," : "";
        j += "{\"reason\":" + json_string(d.not_taken_by_reason[i].reason) +
             ",\"packets\":" + n(d.not_taken_by_reason[i].packets) + "}";
    }
    j += "],\"top\":" + n(d.top) + ",\"order\":" + json_string(stats_order_name(d.order)) + ",\"tables\":[";
    for (size_t i = 0; i < d.tables.size(); ++i) {
        j += i ? "," : "";
        j += json_table(d.tables[i]);
    }
    j += "],\"missing\":[";
    for (size_t i = 0; i < d.missing.size(); ++i) {
        j += i ? "," : "";
        j += "{\"key\":" + json_string(d.missing[i].key) + ",\"title\":" + json_string(d.missing[i].title) +
             ",\"why\":" + json_string(d.missing[i].why) + "}";
    }
    // first_slice is a slice number counted from time zero, so with a width of 1500000 ns number 3
    // starts at 4500000 ns. first_start_ms drops what is below a millisecond and becomes 4.
    const uint64_t start = d.first_slice * d.slice_width_ns;
    char width_ms[40];
    // Six decimals of a millisecond reach down to one nanosecond, so a width of 1500 ns is written
    // 0.001500 and not rounded to 0. It goes in unquoted because the script computes with it.
    std::snprintf(width_ms, sizeof width_ms, "%.6f", double(d.slice_width_ns) / 1e6);
    j += "],\"slices\":{\"key\":" + json_string(d.series_key) + ",\"width_ns\":" + n(d.slice_width_ns) +
         ",\"width_ms\":" + width_ms + ",\"width_text\":" + json_string(slice_width_text(d.slice_width_ns)) +
         ",\"automatic\":" + (d.slice_width_automatic ? "true" : "false") + ",\"first_start\":\"" +
         seconds_text(start) + "\",\"first_start_ms\":" + n(start / 1000000) + ",\"count\":" + n(d.slice_count) +
         ",\"spread\":\"each flow's packets and bytes evenly over its duration\",\"series\":[";
    for (size_t i = 0; i < d.series.size(); ++i) {
        const Series &s = d.series[i];
        j += i ? "," : "";
        j += "{\"label\":" + json_string(s.label) +
             ",\"colour\":" + json_string(s.colour) + ",\"packets\":" + json_numbers(s.counts, false) +
             ",\"bytes\":" + json_numbers(s.counts, true) + "}";
    }
    j += "]},\"chart_library\":";
    if (chart.available())
        j += "{\"name\":\"Chart.js\",\"version\":" + json_string(chart.version) +
             ",\"licence\":" + json_string(chart.licence) + ",\"file\":" + json_string(chart.path) + "}";
    else
        j += "null,\"chart_library_missing\":" + json_string(chart.missing);
    return j + "}";
}

// ---- the page ----------------------------------------------------------

constexpr const char *kStyle = R"(
:root { --ink: #1b1b1b; --muted: #555; --rule: #cfcfcf; --band: #f3f3f3; }
* { box-sizing: border-box; }
body { margin: 0; background: #fff; color: var(--ink);
  font: 14px/1.45 system-ui, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
main { max-width: 1180px; margin: 0 auto; padding: 18px 24px 28px; }
h1 { font-size: 21px; margin: 0 0 2px; }
h2 { font-size: 16px; margin: 20px 0 8px; padding-bottom: 3px; border-bottom: 1px solid var(--rule); }
h3 { font-size: 14px; margin: 0 0 2px; }
.sub { color: var(--muted); margin: 0 0 10px; overflow-wrap: anywhere; }
dl.summary { display: grid; grid-template-columns: max-content 1fr; gap: 1px 16px; margin: 0; }
dl.summary dt { color: var(--muted); }
dl.summary dd { margin: 0; font-variant-numeric: tabular-nums; overflow-wrap: anywhere; }
dl.summary ul { margin: 0; padding-left: 18px; }
.chart { position: relative; height: 250px; }
.note { color: var(--muted); font-size: 12px; margin: 4px 0; }
.errors { color: #a00000; white-space: pre-wrap; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(540px, 1fr)); gap: 16px 28px; }
section.top { break-inside: avoid; }
table { border-collapse: collapse; width: 100%; font-size: 13px; font-variant-numeric: tabular-nums; }
th, td { padding: 1px 6px; text-align: right; white-space: nowrap; }
th { font-weight: 600; border-bottom: 1px solid var(--ink); }
th.v, td.v { text-align: left; white-space: normal; overflow-wrap: anywhere;
  font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 12px; }
td.p, th.p { color: var(--muted); font-size: 11px; padding-left: 0; }
tbody tr:nth-child(even) { background: var(--band); }
tr.rest td { color: var(--muted); font-style: italic; }
td.share { width: 84px; }
.bar { display: block; height: 9px; background: #44546a; }
.swatch { display: inline-block; width: 10px; height: 10px; margin-right: 5px;
  border: 1px solid rgba(0, 0, 0, 0.3); }
code { font-size: 12px; }
footer { margin-top: 22px; color: var(--muted); font-size: 12px; }
@media print {
  @page { size: A4; margin: 12mm; }
  body { font-size: 10pt; }
  main { max-width: none; padding: 0; }
  .grid { grid-template-columns: 1fr; gap: 10px; }
  .chart { height: 6.5cm; break-inside: avoid; }
  h2 { break-after: avoid; }
  tbody tr:nth-child(even) { background: none; }
  .bar, .swatch { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)";

// First in the page: any error of a later script is shown in the page and
// kept in the DOM, where a reader or a test sees it.
constexpr const char *kErrorScript = R"(
window.reportErrors = [];
(function () {
  function show() {
    var e = document.getElementById('page-errors');
    if (!e) return;
    e.hidden = false;
    e.textContent = 'Errors in this page: ' + window.reportErrors.join('; ');
  }
  window.reportNote = function (text) { window.reportErrors.push(String(text)); show(); };
  window.addEventListener('error', function (ev) { window.reportNote(ev.message || 'error'); });
  document.addEventListener('securitypolicyviolation', function (ev) {
    window.reportNote('blocked by the page\'s policy: ' + ev.violatedDirective);
  });
  var original = console.error;
  console.error = function () {
    window.reportNote(Array.prototype.join.call(arguments, ' '));
    return original.apply(console, arguments);
  };
  document.addEventListener('DOMContentLoaded', function () { if (window.reportErrors.length) show(); });
})();
)";

// Runs as soon as the parser reaches it, so the JSON, the canvases and the library must come
// earlier in the page. It leaves its outcome in the root element's data-charts attribute:
// unavailable without a library, no flows with a slice count of zero, drawn after both charts were
// built. Labels show milliseconds for slices under one second, and the date once the slices cover
// a day: 48 slices of 1800000 ms make 86400000. The beforeprint handler resizes the charts because
// the print style changes their height.
constexpr const char *kDrawScript = R"(
(function () {
  'use strict';
  var root = document.documentElement;
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var s = data.slices;
  if (typeof Chart === 'undefined') { root.setAttribute('data-charts', 'unavailable'); return; }
  if (!s.count) { root.setAttribute('data-charts', 'no flows'); return; }
  var spanMs = s.count * s.width_ms, labels = [];
  for (var i = 0; i < s.count; i++) {
    var iso = new Date(s.first_start_ms + i * s.width_ms).toISOString();
    var t = s.width_ms < 1000 ? iso.slice(11, 23) : iso.slice(11, 19);
    labels.push(spanMs >= 86400000 ? iso.slice(0, 10) + ' ' + t : t);
  }
  var charts = [];
  function draw(id, measure, what) {
    var sets = s.series.map(function (x) {
      return { label: x.label, data: x[measure], backgroundColor: x.colour, borderWidth: 0,
               barPercentage: 1.0, categoryPercentage: 1.0 };
    });
    charts.push(new Chart(document.getElementById(id), {
      type: 'bar',
      data: { labels: labels, datasets: sets },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false,
        scales: {
          x: { stacked: true, ticks: { autoSkip: true, maxRotation: 0, maxTicksLimit: 10 },
               title: { display: true, text: 'slice start (UTC), ' + s.width_text + ' slices' } },
          y: { stacked: true, beginAtZero: true, title: { display: true, text: what } }
        },
        plugins: { legend: { position: 'bottom' } }
      }
    }));
  }
  draw('chart-bytes', 'bytes', 'bytes per slice');
  draw('chart-packets', 'packets', 'packets per slice');
  window.addEventListener('beforeprint', function () { charts.forEach(function (c) { c.resize(); }); });
  root.setAttribute('data-charts', 'drawn');
})();
)";

// Writes six cells, a count and its share for flows, packets and bytes in that order, which has to
// match the header row in html_table.
std::string count_cells(const StatsCounts &c, const StatsCounts &total) {
    std::string h;
    for (auto [part, whole] : {std::pair{c.flows, total.flows}, std::pair{c.packets, total.packets},
                               std::pair{c.bytes, total.bytes}})
        h += "<td>" + n(part) + "</td><td class=\"p\">" + share_text(part, whole) + "</td>";
    return h;
}

uint64_t by(const StatsCounts &c, StatsOrder order) {
    return order == StatsOrder::Bytes ? c.bytes : order == StatsOrder::Packets ? c.packets : c.flows;
}

// The share by the table's order as a bar, in the value's colour where it has one.
std::string bar_cell(const StatsCounts &c, const StatsReport &r, const std::string &colour = "") {
    // The width is the rounded share itself, so a share text of 12.5 gives width:12.5%. An empty
    // colour adds no background, and the bar keeps the one from kStyle.
    std::string style = "width:" + share_text(by(c, r.order), by(r.total, r.order)) + "%";
    if (!colour.empty()) style += ";background:" + colour;
    return "<td class=\"share\"><span class=\"bar\" style=\"" + style + "\"></span></td>";
}

// An IPv6 address too long for its column breaks after a colon.
std::string breakable(const std::string &html) {
    // Expects text that html_text has already escaped, because the break marks added here are
    // markup and would be escaped too if the order were reversed. 2001:db8::1 gets three break
    // points, one after each colon.
    std::string out;
    for (char c : html) out += c == ':' ? std::string(":<wbr>") : std::string(1, c);
    return out;
}

std::string html_table(const Table &t, const std::map<std::string, std::string> &colours) {
    const StatsReport &r = t.stats;
    const std::string key = key_text(r.key_names);
    std::string h = "<section class=\"top\" id=\"table-" + html_text(t.key) + "\"><h3>" + html_text(t.title) +
                    " <code>--stats " + html_text(t.key) + "</code></h3>\n";
    h += "<p class=\"note\">Top " + n(r.top.size()) + " of " + n(r.distinct) + " values by " +
         stats_order_name(r.order) + ": " + n(r.total.flows) + " flows, " + n(r.total.packets) + " packets, " +
         n(r.total.bytes) + " bytes</p>\n";
    if (r.top.empty()) return h + "<p class=\"note\">No flows.</p></section>\n";
    h += "<table><thead><tr>";
    for (const auto &name : r.key_names) h += "<th class=\"v\">" + html_text(name) + "</th>";
    h += "<th>flows</th><th class=\"p\">%</th><th>packets</th><th class=\"p\">%</th><th>bytes</th>"
         "<th class=\"p\">%</th><th>share of " + std::string(stats_order_name(r.order)) + "</th></tr></thead><tbody>\n";
    // True only for the table keyed by the field that the tunnel series use. Without this test an
    // equal text in another table, such as (none), would pick up a series colour.
    const bool coloured = key == t.key && key == tunnel::report_series_field();
    for (const auto &row : r.top) {
        h += "<tr>";
        // Declared outside the loop over the values so that the row's bar gets the swatch's
        // colour; it stays empty when no value is among the series.
        std::string colour;
        for (const auto &v : row.values) {
            h += "<td class=\"v\">";
            auto c = colours.find(v);
            if (coloured && c != colours.end()) {
                colour = c->second;
                h += "<span class=\"swatch\" style=\"background:" + colour + "\"></span>";
            }
            h += breakable(html_text(v)) + "</td>";
        }
        h += count_cells(row.counts, r.total) + bar_cell(row.counts, r, colour) + "</tr>\n";
    }
    // With 40 distinct values and 10 shown, the first cell reads (30 more). The empty cells after
    // it fill the remaining key columns, two for a key of three names, so the counts stay under
    // their headers.
    if (r.others.flows != 0) {
        h += "<tr class=\"rest\"><td class=\"v\">(" + n(r.distinct - r.top.size()) + " more)</td>";
        for (size_t i = 1; i < r.key_names.size(); ++i) h += "<td class=\"v\"></td>";
        h += count_cells(r.others, r.total) + bar_cell(r.others, r) + "</tr>\n";
    }
    return h + "</tbody></table></section>\n";
}

std::string summary(const PageData &d) {
    std::string h = "<dl class=\"summary\">\n<dt>Input</dt><dd>" + html_text(d.input) + "</dd>\n";
    h += "<dt>Span of the flows</dt><dd>";
    if (d.has_span)
        h += html_text(time_text(d.first_ns)) + " to " + html_text(time_text(d.last_ns)) + " (" +
             duration_text(d.first_ns, d.last_ns) + " s)";
    else
        h += "no flows";
    h += "</dd>\n<dt>Packets read</dt><dd>" + n(d.packets_read) + "</dd>\n";
    h += "<dt>Flows</dt><dd>" + n(d.flows) + ", with " + n(d.packets_in_flows) + " packets and " + n(d.bytes) +
         " bytes (IP layer, as on the wire)</dd>\n";
    h += "<dt>Not taken</dt><dd>" + n(d.not_taken) + (d.not_taken == 1 ? " packet" : " packets");
    // The list is opened only when something was not taken, and a reason with no packets gets no
    // line, though the JSON keeps it.
    if (d.not_taken != 0) {
        h += "<ul>";
        for (const auto &r : d.not_taken_by_reason)
            if (r.packets != 0) h += "<li>" + n(r.packets) + ": " + html_text(r.reason) + "</li>";
        h += "</ul>";
    }
    h += "</dd>\n<dt>Tables</dt><dd>top " + n(d.top) + " values by " + stats_order_name(d.order) +
         ", each as <code>--stats KEY</code> prints it for this run</dd>\n</dl>\n";
    return h;
}

std::string charts(const PageData &d, const ChartLibrary &chart) {
    const std::string what = d.series_key.empty() ? std::string("all flows")
                                                   : d.series_key == tunnel::report_series_field()
                                                         ? std::string("tunnel mechanism (TUN_TYPE; (none): no tunnel)")
                                                         : d.series_key;
    std::string h = "<h2>Over time</h2>\n";
    h += "<p class=\"note\">Stacked by " + html_text(what) + ". " + n(d.slice_count) + " slices of " +
         html_text(slice_width_text(d.slice_width_ns)) +
         (d.slice_width_automatic ? " (chosen from the span)" : " (--interval)") +
         ". A flow keeps no per-packet times: its packets and bytes are spread evenly over its duration.</p>\n";
    // The error script in the head finds this element by its id and unhides it. It is written
    // before the library test so that errors also show on a page without charts.
    h += "<pre id=\"page-errors\" class=\"errors\" hidden></pre>\n";
    // No canvases are written on this path. The drawing script is still in the page, but it stops
    // at its check for Chart before it looks for them.
    if (!chart.available()) {
        return h + "<p id=\"chart-status\" class=\"note\">Charts unavailable: no chart library could be inlined (" +
               html_text(chart.missing) +
               "). Install Debian's libjs-chart.js, or name the library's file in ZEMBRAT_CHART_JS, and run "
               "again; the slices are in the page's data (report-data) meanwhile.</p>\n";
    }
    h += "<h3>Bytes</h3><div class=\"chart\"><canvas id=\"chart-bytes\" role=\"img\" aria-label=\"bytes per slice, "
         "stacked\"></canvas></div>\n";
    h += "<h3>Packets</h3><div class=\"chart\"><canvas id=\"chart-packets\" role=\"img\" aria-label=\"packets per "
         "slice, stacked\"></canvas></div>\n";
    h += "<p id=\"chart-status\" class=\"note\">Charts drawn with Chart.js " +
         html_text(chart.version.empty() ? "(version not stated)" : chart.version) +
         (chart.licence.empty() ? "" : " (" + html_text(chart.licence) + " License)") + ", inlined from " +
         html_text(chart.path) + " with its banner's web addresses kept without their scheme.</p>\n";
    return h;
}

}  // namespace

// `others` is the caller's count of unknown values so far and moves on only when a value is not in
// the map. The colour therefore depends on the order of calls, and asking twice for the same
// unknown value gives two different colours, so a caller has to keep the first answer. The count
// wraps round: at 8 the index is 0 and yellow comes again.
std::string series_colour(const std::string &value, size_t &others) {
    static const std::map<std::string, std::string> known = [] {
        std::map<std::string, std::string> m;
        // Orange and vermillion look alike side by side in a stack: the
        // common mechanisms get the colours furthest apart.
        const char *const palette[] = {kOrange, kSkyBlue, kGreen, kPurple, kBlue, kVermillion};
        const std::vector<std::string> series = tunnel::report_series_by_colour();
        // Series past the sixth find no palette entry and stay out of the map, so they are
        // coloured from kOthers like unknown values.
        for (size_t i = 0; i < series.size() && i < std::size(palette); ++i) m[series[i]] = palette[i];
        m["(none)"] = kGrey;
        return m;
    }();
    auto it = known.find(value);
    if (it != known.end()) return it->second;
    return kOthers[others++ % std::size(kOthers)];
}

std::string render_page(const PageData &d, const ChartLibrary &chart) {
    std::map<std::string, std::string> colours;
    // Labels link the series to the table rows: html_table looks up a row's value here. Of two
    // series with the same label the later colour wins.
    for (const auto &s : d.series) colours[s.label] = s.colour;
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be fetched: scripts and styles only from the page itself.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
         "style-src 'unsafe-inline'; img-src data:\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // An empty data icon keeps browsers from requesting favicon.ico; the policy above allows data
    // images for it.
    h += "<link rel=\"icon\" href=\"data:,\">\n";
    h += "<title>Tunnel traffic: " + html_text(d.input) + "</title>\n";
    // The error script precedes the body so that its handlers are in place before the library and
    // the drawing script run.
    h += "<style>" + std::string(kStyle) + "</style>\n<script>" + kErrorScript + "</script>\n</head>\n<body>\n<main>\n";
    h += "<h1>Tunnel traffic</h1>\n<p class=\"sub\">" + html_text(d.input) + "</p>\n";
    h += "<h2>Summary</h2>\n" + summary(d);
    h += charts(d, chart);
    h += "<h2>Top talkers</h2>\n<div class=\"grid\">\n";
    for (const auto &t : d.tables) h += html_table(t, colours);
    h += "</div>\n";
    if (!d.missing.empty()) {
        h += "<p class=\"note\">Not in this run:</p><ul class=\"note\">";
        for (const auto &m : d.missing)
            h += "<li>" + html_text(m.title) + " (<code>" + html_text(m.key) + "</code>): " + html_text(m.why) +
                 "</li>";
        h += "</ul>\n";
    }
    h += "<footer>Written by zembrat-host at the end of the run. The page's data is the JSON in "
         "<code>script#report-data</code>.</footer>\n</main>\n";
    // The JSON is not passed through html_text: browsers do not decode entities inside a script
    // element, so JSON.parse would see them as text. The type keeps the element from being run,
    // and the id is what the drawing script looks up.
    h += "<script type=\"application/json\" id=\"report-data\">" + json_data(d, chart) + "</script>\n";
    // The library goes in unescaped, which rests on prepare_chart_library having refused text that
    // would end the element. It must precede the drawing script, which needs Chart to be defined.
    if (chart.available()) h += "<script>\n" + chart.script + "\n</script>\n";
    // Written without a library too, so that data-charts then says unavailable.
    h += "<script>" + std::string(kDrawScript) + "</script>\n";
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace host::report
