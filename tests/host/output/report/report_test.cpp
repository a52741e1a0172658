// The command-line host's report page and time slices, end to end: the
// page's embedded data against --stats of the same run on the demo and on
// real captures, the page in headless Chromium (drawn, no console error, a
// screenshot that is not blank), a page without a chart library, the
// slices for programs and for people, and the options refused.
#include <gtest/gtest.h>

#ifdef ZEMBRAT_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "tests/json_reader.h"
#include "tests/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using json_test::Value;
using tool_test::Ran;
using tool_test::read_file;
using tool_test::run_program;
using tool_test::split;
using tool_test::TempDir;

// One input for the host: the path goes to the input plug-in, the name only labels failure
// messages.
struct Capture {
    std::string name, path;
};

// The demo, and real captures with Teredo and with 6in4 when they are there.
std::vector<Capture> captures() {
    // The demo has to stay first, because several tests take captures()[0] to mean the demo.
    std::vector<Capture> out{{"demo", ZEMBRAT_DEMO_SAMPLE}};
    for (const char *name : {"zeek-Teredo.pcap", "ndpi-6in4tunnel.pcap"}) {
        fs::path p = fs::path(ZEMBRAT_CAPTURES) / name;
        // A capture that is not on disk is left out without a failure, so the loops over
        // captures() still run with the demo alone.
        if (fs::exists(p)) out.push_back({name, p.string()});
    }
    return out;
}

// Runs the host with the tunnel plug-in on one capture, with the extra options after the input
// options. The caller gets the exit status, standard output and standard error, and has to check
// the status itself.
Ran run_host(const Capture &c, const std::vector<std::string> &extra, const fs::path &dir) {
    std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params", "pcap_file=" + c.path};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, dir);
}

// Cuts the JSON out of the page, from the opening tag to the next closing script tag, so the data
// must not contain that closing tag itself. A page without the element throws, which gtest reports
// as a failure of the calling test.
Value page_data(const std::string &page) {
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    size_t at = page.find(open);
    if (at == std::string::npos) throw std::runtime_error("no report-data element");
    at += open.size();
    return json_test::parse(page.substr(at, page.find("</script>", at) - at));
}

// One --stats report as printed: the title's figures and the lines.
struct StatsLine {
    // The counts and the shares are both in the order flows, packets, bytes. Shares stay as text
    // so that they are compared digit for digit as printed, rounding included.
    std::string value;
    uint64_t counts[3];
    std::string shares[3];
};
struct PrintedStats {
    uint64_t shown = 0, distinct = 0, flows = 0, packets = 0, bytes = 0;
    std::string key, order;
    std::vector<StatsLine> lines;  // the "(N more)" line last, when there is one
};

// Reads the report back from its text. A title "Top 3 of 8 values of TUN_TYPE by bytes: 20 flows,
// 90 packets, 7000 bytes" gives shown 3, distinct 8, key TUN_TYPE, order bytes and the totals 20,
// 90 and 7000. Text without such a title throws.
PrintedStats parse_stats(const std::string &text) {
    PrintedStats p;
    std::vector<std::string> lines = split(text, '\n');
    static const std::regex title(
        R"(Top (\d+) of (\d+) values of (\S+) by (\w+): (\d+) flows, (\d+) packets, (\d+) bytes)");
    // The value is matched lazily up to the first number that an opening bracket follows directly,
    // so it may contain spaces: in "(5 more)  4( 20.0)  12( 13.3)  900( 12.9)" the value is "(5
    // more)" and the counts are 4, 12 and 900.
    static const std::regex row(R"((.*?)\s+(\d+)\(\s*([0-9.]+)\)\s+(\d+)\(\s*([0-9.]+)\)\s+(\d+)\(\s*([0-9.]+)\))");
    std::smatch m;
    if (lines.size() < 2 || !std::regex_match(lines[0], m, title)) throw std::runtime_error("no title in " + text);
    p.shown = std::stoull(m[1]);
    p.distinct = std::stoull(m[2]);
    p.key = m[3];
    p.order = m[4];
    p.flows = std::stoull(m[5]);
    p.packets = std::stoull(m[6]);
    p.bytes = std::stoull(m[7]);
    // Starts below the title and the line after it. Lines that do not have the three count and
    // share pairs are passed over, which lets a caller hand in output where a table of slices
    // follows the report.
    for (size_t i = 2; i < lines.size(); ++i) {
        if (!std::regex_match(lines[i], m, row)) continue;
        StatsLine l{tool_test::trim(m[1]), {std::stoull(m[2]), std::stoull(m[4]), std::stoull(m[6])},
                    {m[3], m[5], m[7]}};
        p.lines.push_back(l);
    }
    return p;
}

// Compares one JSON row, or the "others" object, with one printed line. The checks are EXPECTs, so
// one run shows each figure that differs.
void expect_counts(const Value &got, const StatsLine &line, const std::string &where) {
    const char *names[] = {"flows", "packets", "bytes"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[names[i]].u64(), line.counts[i]) << where << " " << names[i];
        EXPECT_EQ(got["shares"][names[i]].str(), line.shares[i]) << where << " share of " << names[i];
    }
}

// Every table of the page against --stats KEY of the same run.
void expect_tables_are_stats(const Capture &c, const Value &data, const std::vector<std::string> &options,
                             const fs::path &dir) {
    // Without this an empty list of tables would pass, as the loop would compare nothing. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    ASSERT_GT(data["tables"].size(), 0u);
    for (const Value &t : data["tables"].items) {
        const std::string key = t["key"].str();
        // The options must be those the page was made with, since --top and --order change which
        // rows there are and their sequence.
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--stats", key});
        Ran stats = run_host(c, args, dir);
        ASSERT_EQ(stats.status, 0) << stats.err;
        const PrintedStats p = parse_stats(stats.out);
        const std::string where = c.name + " " + key;
        EXPECT_EQ(p.key, key);
        EXPECT_EQ(t["order"].str(), p.order) << where;
        EXPECT_EQ(t["distinct"].u64(), p.distinct) << where;
        EXPECT_EQ(t["total"]["flows"].u64(), p.flows) << where;
        EXPECT_EQ(t["total"]["packets"].u64(), p.packets) << where;
        EXPECT_EQ(t["total"]["bytes"].u64(), p.bytes) << where;
        // The loop below uses one index for the page's rows and the printed lines, so both sizes
        // have to be asserted first.
        ASSERT_EQ(t["rows"].size(), p.shown) << where;
        // Flows outside the shown rows mean one more printed line. With 3 of 8 values shown there
        // are 4 lines, the last being "(5 more)".
        const bool more = t["others"]["flows"].u64() != 0;
        ASSERT_EQ(p.lines.size(), p.shown + (more ? 1 : 0)) << where << "\n" << stats.out;
        for (size_t i = 0; i < p.shown; ++i) {
            ASSERT_EQ(t["rows"][i]["values"].size(), 1u);
            EXPECT_EQ(t["rows"][i]["values"][0].str(), p.lines[i].value) << where << " row " << i;
            expect_counts(t["rows"][i], p.lines[i], where + " " + p.lines[i].value);
        }
        if (more) {
            // In "others" the member "values" is a number, how many values were left out, while in
            // a row it is an array of texts. The number's own digits are put into the expected
            // label.
            EXPECT_EQ(p.lines.back().value, "(" + t["others"]["values"].text + " more)") << where;
            expect_counts(t["others"], p.lines.back(), where + " others");
        }
    }
}

// The tunnel mechanisms' slices add up to their row of the table.
void expect_slices_add_up(const Value &data, const std::string &where) {
    const Value &slices = data["slices"];
    EXPECT_EQ(slices["key"].str(), "TUN_TYPE");
    const Value *types = nullptr;
    for (const Value &t : data["tables"].items)
        if (t["key"].str() == "TUN_TYPE") types = &t;
    ASSERT_NE(types, nullptr);
    // Each distinct type needs a series, even one that the table has folded into its "others"
    // line.
    EXPECT_EQ(slices["series"].size(), (*types)["distinct"].u64()) << where;
    std::map<std::string, std::pair<uint64_t, uint64_t>> sums;
    uint64_t packets = 0, bytes = 0;
    for (const Value &s : slices["series"].items) {
        ASSERT_EQ(s["packets"].size(), slices["count"].u64()) << where;
        ASSERT_EQ(s["bytes"].size(), slices["count"].u64()) << where;
        // Labels have to be unique among the series. The running sum of the label is what goes
        // into the totals below, so two series of 5 and 3 packets under one label would add 5 and
        // then 8, and the comparison with the table's total would fail.
        auto &sum = sums[s["label"].str()];
        for (const Value &v : s["packets"].items) sum.first += v.u64();
        for (const Value &v : s["bytes"].items) sum.second += v.u64();
        packets += sum.first;
        bytes += sum.second;
        // Seven characters is the length of a colour written as #RRGGBB; only the length is
        // checked.
        EXPECT_EQ(s["colour"].str().size(), 7u) << where;
    }
    EXPECT_EQ(packets, (*types)["total"]["packets"].u64()) << where;
    EXPECT_EQ(bytes, (*types)["total"]["bytes"].u64()) << where;
    // The totals alone would not notice packets credited to the wrong type, so each shown row is
    // compared with its own series. A label without a series gets a sum of zero here.
    for (const Value &row : (*types)["rows"].items) {
        const auto &sum = sums[row["values"][0].str()];
        EXPECT_EQ(sum.first, row["packets"].u64()) << where << " " << row["values"][0].str();
        EXPECT_EQ(sum.second, row["bytes"].u64()) << where << " " << row["values"][0].str();
    }
    // Asserted before the remainder below, which would divide by zero.
    const uint64_t width = slices["width_ns"].u64();
    ASSERT_GT(width, 0u);
    // The time is text, seconds and a fraction, and std::stoull stops at the point. The fraction
    // has to have nine digits to count as nanoseconds: "1700000000.500000000" becomes
    // 1700000000500000000.
    const uint64_t start = std::stoull(slices["first_start"].str()) * 1000000000ull +
                           std::stoull(slices["first_start"].str().substr(slices["first_start"].str().find('.') + 1));
    EXPECT_EQ(start % width, 0u) << where;
    const std::string first = data["span"]["first"].str();
    const uint64_t first_ns = std::stoull(first) * 1000000000ull + std::stoull(first.substr(first.find('.') + 1));
    // Together with the next check this puts the first time inside the first slice. With slices of
    // 0.5 s and a first time ending in 20.001, the start has to be 20.0: 19.5 would leave an empty
    // slice in front and 20.5 would begin too late.
    EXPECT_LE(start, first_ns) << where;
    EXPECT_GT(start + width, first_ns) << where;
}

bool names_a_web_address(const std::string &page) {
    std::string lower(page.size(), ' ');
    // std::tolower is defined only for values of unsigned char and EOF, so the parameter type
    // keeps bytes above 127, as in UTF-8 text, from arriving as negative numbers.
    std::transform(page.begin(), page.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos;
}

// One run writes the page and prints the summary, so those counts come from the same run. The
// tables are then checked against a fresh --stats run for each key.
TEST(Report, TheDataIsWhatStatsPrints) {
    TempDir dir;
    for (const Capture &c : captures()) {
        const std::string page_path = (dir.path / "report.html").string();
        Ran run = run_host(c, {"--report", page_path}, dir.path);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const std::string page = read_file(page_path);
        EXPECT_FALSE(names_a_web_address(page)) << c.name;
        const Value data = page_data(page);
        EXPECT_EQ(data["missing"].size(), 0u) << c.name;  // the tunnel plug-in and its process kind give every field
        // No --top is given, so this is the default number of rows.
        EXPECT_EQ(data["top"].u64(), 10u);

        // The summary line of the same run.
        std::smatch m;
        static const std::regex summary(R"(packets read: (\d+), flows: (\d+), in flows: (\d+), not taken: (\d+))");
        // Searched for rather than matched whole, as standard error may hold other lines. The
        // groups in m point into run.err, which must stay unchanged while they are read.
        ASSERT_TRUE(std::regex_search(run.err, m, summary)) << run.err;
        const Value &counts = data["counts"];
        EXPECT_EQ(counts["packets_read"].u64(), std::stoull(m[1])) << c.name;
        EXPECT_EQ(counts["flows"].u64(), std::stoull(m[2])) << c.name;
        EXPECT_EQ(counts["packets_in_flows"].u64(), std::stoull(m[3])) << c.name;
        EXPECT_EQ(counts["not_taken"].u64(), std::stoull(m[4])) << c.name;
        uint64_t by_reason = 0;
        for (const Value &r : data["not_taken_by_reason"].items) by_reason += r["packets"].u64();
        EXPECT_EQ(by_reason, counts["not_taken"].u64()) << c.name;

        expect_tables_are_stats(c, data, {}, dir.path);
        expect_slices_add_up(data, c.name);
    }
}

// --top and --order, and a --stats key of its own, reach the page's tables.
TEST(Report, TopOrderAndTheStatsKeyApply) {
    TempDir dir;
    // A copy, not a reference: captures() returns a temporary vector, and a reference to its
    // element would dangle after this statement.
    const Capture demo = captures()[0];
    const std::string page_path = (dir.path / "report.html").string();
    // Kept apart from --report and --stats because the comparison runs below need exactly these
    // options, each with a --stats key of its own.
    const std::vector<std::string> options{"--no-process", "--top", "3", "--order", "packets"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--report", page_path, "--stats", "dst_port"});
    Ran run = run_host(demo, args, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    // --stats still prints its own report beside the page.
    EXPECT_NE(run.out.find("Top 3 of"), std::string::npos) << run.out;
    const Value data = page_data(read_file(page_path));
    EXPECT_EQ(data["tables"][0]["key"].str(), "dst_port");
    EXPECT_EQ(data["tables"][0]["order"].str(), "packets");
    expect_tables_are_stats(demo, data, options, dir.path);
}

// Without the tunnel plug-in its tables are left out, said so, and the
// charts have every flow as one series.
TEST(Report, WithoutTheTunnelPlugInItsTablesAreLeftOut) {
    TempDir dir;
    const std::string page_path = (dir.path / "report.html").string();
    // Calls run_program directly since run_host always loads the tunnel plug-in. This plug-in also
    // names its parameter "file" instead of "pcap_file".
    Ran run = run_program({ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                           std::string("file=") + ZEMBRAT_DEMO_SAMPLE, "--report", page_path, "--stats", "protocol"},
                          dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const Value data = page_data(read_file(page_path));
    ASSERT_EQ(data["tables"].size(), 1u);
    EXPECT_EQ(data["tables"][0]["key"].str(), "protocol");
    std::set<std::string> missing;
    for (const Value &m : data["missing"].items) missing.insert(m["key"].str());
    // The whole set is compared, so a table added to the page that needs a field this plug-in does
    // not give has to be added here too.
    EXPECT_EQ(missing, (std::set<std::string>{"TUN_TYPE", "TUN_SRC_IPv6", "TUN_DST_IPv6", "teredo_server",
                                              "teredo_client", "6to4_ipv4", "isatap_ipv4", "SRC_COUNTRY",
                                              "DST_COUNTRY", "TUN_SRC_COUNTRY", "TUN_DST_COUNTRY", "TUN_PROTOCOL"}));
    const Value &slices = data["slices"];
    EXPECT_EQ(slices["key"].str(), "");
    ASSERT_EQ(slices["series"].size(), 1u);
    EXPECT_EQ(slices["series"][0]["label"].str(), "all flows");
    uint64_t bytes = 0;
    for (const Value &v : slices["series"][0]["bytes"].items) bytes += v.u64();
    EXPECT_EQ(bytes, data["counts"]["bytes"].u64());
    EXPECT_EQ(bytes, data["tables"][0]["total"]["bytes"].u64());
    // The capture plug-in hands every frame to the host's parser, so every
    // frame not taken has the parser's reason.
    uint64_t by_parser = 0;
    for (const Value &r : data["not_taken_by_reason"].items)
        if (r["reason"].str().find("input plug-in itself") == std::string::npos) by_parser += r["packets"].u64();
    // Makes sure that the demo has frames that were not taken; otherwise the next check could pass
    // as zero equal to zero.
    EXPECT_GT(data["counts"]["not_taken"].u64(), 0u);
    EXPECT_EQ(by_parser, data["counts"]["not_taken"].u64());
}

// ---- headless Chromium ---------------------------------------------------

struct Browsed {
    std::string dom, log;
    std::string screenshot;  // path
    bool ok = false;
};

// Opens the page twice with the same settings: the first run gives the DOM and the console log,
// the second the screenshot. The result is ok only when both exit with 0 and the image exists.
Browsed browse(const std::string &page, const fs::path &dir) {
    Browsed b;
    const std::string url = "file://" + fs::absolute(page).string();
    // The profile lies in the test's own folder, so no state comes from a user's browser. Chromium
    // refuses to start as root without --no-sandbox, and --disable-dev-shm-usage avoids the small
    // /dev/shm of many containers.
    const std::vector<std::string> common{"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                          "--disable-dev-shm-usage", "--no-first-run", "--hide-scrollbars",
                                          "--user-data-dir=" + (dir / "profile").string()};
    std::vector<std::string> dom = common;
    // Logging to standard error is what brings the console messages into b.log for
    // console_lines(), while the DOM comes alone on standard output.
    dom.insert(dom.end(), {"--enable-logging=stderr", "--v=0", "--dump-dom", url});
    Ran d = run_program(dom, dir);
    b.dom = d.out;
    b.log = d.err;
    b.screenshot = (dir / "page.png").string();
    std::vector<std::string> shot = common;
    // The window size decides the size of the image; the Chromium test expects exactly 1200 by
    // 1400 pixels, so the two have to change together.
    shot.insert(shot.end(), {"--window-size=1200,1400", "--screenshot=" + b.screenshot, url});
    Ran s = run_program(shot, dir);
    b.ok = d.status == 0 && s.status == 0 && fs::exists(b.screenshot);
    // The second run's messages are added only on failure, to explain it. Otherwise the log holds
    // the first run alone and console messages are not counted twice.
    if (!b.ok) b.log += s.err;
    return b;
}

// Console messages as Chromium logs them ("...:CONSOLE(12)] "Uncaught ...").
std::vector<std::string> console_lines(const std::string &log) {
    std::vector<std::string> out;
    for (const auto &l : split(log, '\n'))
        if (l.find(":CONSOLE") != std::string::npos) out.push_back(l);
    return out;
}

// The errors the page's own recorder kept in the DOM; "" when none.
std::string recorded_errors(const std::string &dom) {
    std::smatch m;
    // A page without the recorder gives a text of its own, so comparing the result with "" fails
    // instead of taking a missing recorder for no errors. The pattern can stop at the next "<"
    // because that character is escaped in dumped text.
    if (!std::regex_search(dom, m, std::regex(R"(<pre id="page-errors"[^>]*>([^<]*)</pre>)"))) return "no recorder";
    return m[1];
}

struct Pixels {
    size_t colours = 0, pixels = 0;
    std::map<uint32_t, size_t> count;  // by 0xRRGGBB
};

#ifdef ZEMBRAT_HAVE_PNG
// Counts the pixels of each colour. When the file cannot be read the result has no pixels, which
// the caller's check of the image size turns into a failure.
Pixels read_png(const std::string &path) {
    Pixels p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which works out the buffer from it: three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, which the loop below relies on when it steps
    // by three bytes. Bytes 230, 159 and 0 become the key 0xE69F00.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        ++p.count[uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]];
    p.pixels = rgb.size() / 3;
    p.colours = p.count.size();
    return p;
}
#endif

TEST(Report, ThePageOpensInChromiumWithItsChartsAndNoError) {
    if (!tool_test::have("chromium")) GTEST_SKIP() << "chromium is not installed (scripts/test-packages.txt)";
    TempDir dir;
    const std::string page = (dir.path / "report.html").string();
    Ran run = run_host(captures()[0], {"--report", page}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    // The page holds null here when the host found no chart library. The charts cannot be judged
    // then, so the test is skipped with the reason that the page gives.
    if (page_data(read_file(page))["chart_library"].kind == Value::Null)
        GTEST_SKIP() << "no chart library: " << page_data(read_file(page))["chart_library_missing"].str();
    Browsed b = browse(page, dir.path);
    ASSERT_TRUE(b.ok) << b.log;
    EXPECT_NE(b.dom.find("data-charts=\"drawn\""), std::string::npos) << "the charts were not drawn";
    EXPECT_EQ(recorded_errors(b.dom), "");
    EXPECT_EQ(console_lines(b.log), std::vector<std::string>{});
#ifdef ZEMBRAT_HAVE_PNG
    const Pixels p = read_png(b.screenshot);
    ASSERT_EQ(p.pixels, 1200u * 1400u);
    // Text and table lines alone use few colours next to drawn charts; the count of orange below
    // then looks for the bars themselves.
    EXPECT_GT(p.colours, 50u) << "a blank screenshot";
    // Teredo's orange fills its bars in both charts, well beyond its swatch and bar in the table.
    auto orange = p.count.find(0xE69F00);
    EXPECT_GT(orange == p.count.end() ? 0 : orange->second, 3000u);
#else
    // Reached after the checks of the DOM and the console, so a failure there still counts; the
    // skip only tells that the image was not looked at.
    GTEST_SKIP() << "no libpng at build time: the screenshot was not read";
#endif
}

TEST(Report, WithoutAChartLibraryThePageHasItsTablesAndData) {
    TempDir dir;
    const std::string page = (dir.path / "report.html").string();
    const std::string absent = (dir.path / "no-chart.js").string();
    // The host inherits this environment and looks for a file that does not exist. The variable is
    // removed right after the run, since later tests in this process would inherit it too.
    setenv("ZEMBRAT_CHART_JS", absent.c_str(), 1);
    Ran run = run_host(captures()[0], {"--report", page}, dir.path);
    unsetenv("ZEMBRAT_CHART_JS");
    // A missing library is no error: the host exits with 0, says so on standard error and still
    // writes the page.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("--report: no charts, the page will have its tables only (" + absent + ": not found)"),
              std::string::npos)
        << run.err;
    const std::string text = read_file(page);
    EXPECT_NE(text.find("Charts unavailable"), std::string::npos);
    EXPECT_EQ(text.find("<canvas"), std::string::npos);
    const Value data = page_data(text);
    EXPECT_EQ(data["chart_library"].kind, Value::Null);
    EXPECT_GT(data["tables"].size(), 0u);
    expect_slices_add_up(data, "no library");
    if (!tool_test::have("chromium")) GTEST_SKIP() << "chromium is not installed";
    Browsed b = browse(page, dir.path);
    ASSERT_TRUE(b.ok) << b.log;
    EXPECT_NE(b.dom.find("data-charts=\"unavailable\""), std::string::npos);
    EXPECT_EQ(recorded_errors(b.dom), "");
    EXPECT_EQ(console_lines(b.log), std::vector<std::string>{});
}

// ---- the slices for programs and for people ------------------------------

uint64_t ns_of(const std::string &seconds) {
    // The fraction must be written with all nine digits: "20.500000000" gives 20500000000, but
    // "20.5" would give 20000000005.
    const size_t dot = seconds.find('.');
    return std::stoull(seconds.substr(0, dot)) * 1000000000ull + std::stoull(seconds.substr(dot + 1));
}

TEST(Slices, LinesForProgramsAddUpToStats) {
    TempDir dir;
    for (const Capture &c : captures()) {
        // The higher --top gives up to 100 types a line of their own. A "(N more)" line would end
        // up in the wanted sums, and no slice carries that name.
        Ran stats = run_host(c, {"--no-process", "--stats", "TUN_TYPE", "--top", "100"}, dir.path);
        ASSERT_EQ(stats.status, 0) << stats.err;
        std::map<std::string, std::pair<uint64_t, uint64_t>> want;
        for (const StatsLine &l : parse_stats(stats.out).lines) want[l.value] = {l.counts[1], l.counts[2]};

        for (const char *interval : {"0.5", "auto"}) {
            const std::string where = c.name + " --interval " + interval;
            Ran csv = run_host(c, {"--no-process", "--stats", "TUN_TYPE", "--interval", interval, "--format", "csv"},
                               dir.path);
            ASSERT_EQ(csv.status, 0) << csv.err;
            // The flows do not share standard output; the report goes to standard error.
            EXPECT_NE(csv.err.find("Top "), std::string::npos) << where;
            std::vector<std::string> header;
            std::vector<tool_test::Row> rows = tool_test::csv_rows(csv.out, &header);
            EXPECT_EQ(header, (std::vector<std::string>{"slice_start", "slice_end", "TUN_TYPE", "packets", "bytes"}));
            std::map<std::string, std::pair<uint64_t, uint64_t>> got;
            uint64_t previous = 0, width = 0;
            for (const auto &r : rows) {
                const uint64_t start = ns_of(r.at("slice_start")), end = ns_of(r.at("slice_end"));
                // The first line sets the width that the others must have. This way the automatic
                // width, which is not known beforehand, is checked as well.
                if (width == 0) width = end - start;
                EXPECT_EQ(end - start, width) << where;
                EXPECT_EQ(start % width, 0u) << where;
                // Starts may repeat, as several types can have a line for the same slice, but they
                // never go back.
                EXPECT_GE(start, previous) << where;
                previous = start;
                const uint64_t packets = std::stoull(r.at("packets")), bytes = std::stoull(r.at("bytes"));
                // A type without packets or bytes in a slice has no line for it.
                EXPECT_TRUE(packets != 0 || bytes != 0) << where;
                got[r.at("TUN_TYPE")].first += packets;
                got[r.at("TUN_TYPE")].second += bytes;
            }
            if (std::string(interval) == "0.5") {
                EXPECT_EQ(width, 500000000u);
            }
            // Comparing the maps also compares their keys, so a type that appears on one side only
            // fails too.
            EXPECT_EQ(got, want) << where;

            // The same lines as JSON.
            Ran json = run_host(c, {"--no-process", "--stats", "TUN_TYPE", "--interval", interval, "--format", "json"},
                                dir.path);
            ASSERT_EQ(json.status, 0) << json.err;
            std::vector<std::string> lines = split(json.out, '\n');
            // One JSON object a line, in the order of the CSV lines; the loop pairs them by index.
            ASSERT_EQ(lines.size(), rows.size()) << where;
            for (size_t i = 0; i < rows.size(); ++i) {
                const Value v = json_test::parse(lines[i]);
                EXPECT_EQ(v["slice_start"].str(), rows[i].at("slice_start"));
                EXPECT_EQ(v["TUN_TYPE"].str(), rows[i].at("TUN_TYPE"));
                EXPECT_EQ(v["bytes"].text, rows[i].at("bytes"));
            }
        }
    }
}

TEST(Slices, TheTableForPeopleFollowsTheReport) {
    TempDir dir;
    const Capture demo = captures()[0];
    // With --top 3 and more than three types there are four value columns, the last for the
    // remaining types.
    Ran run = run_host(demo, {"--no-process", "--stats", "TUN_TYPE", "--top", "3", "--interval", "1"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const PrintedStats p = parse_stats(run.out);
    const size_t at = run.out.find("Bytes per 1 s slice of TUN_TYPE");
    ASSERT_NE(at, std::string::npos) << run.out;
    std::vector<std::string> lines = split(run.out.substr(at), '\n');
    ASSERT_GE(lines.size(), 3u);
    // slice start, the three top values, the rest ("(5 more)"): cells are
    // two spaces apart or more.
    const std::string head = lines[1].substr(lines[1].find("slice start") + 11);
    std::vector<std::string> names;
    static const std::regex gap(R"(\s{2,})");
    // The index -1 yields the pieces between the gaps instead of the gaps. The header text starts
    // with spaces, which gives an empty first piece that is dropped, and the single space in "(5
    // more)" does not split it.
    for (std::sregex_token_iterator it(head.begin(), head.end(), gap, -1), end; it != end; ++it)
        if (it->length() != 0) names.push_back(*it);
    ASSERT_EQ(names.size(), p.lines.size()) << lines[1];
    std::vector<uint64_t> sums(names.size(), 0);
    size_t slices = 0;
    // The table ends at the first empty line or at the end of the output; each line before that is
    // one slice.
    for (size_t i = 2; i < lines.size() && !lines[i].empty(); ++i, ++slices) {
        std::istringstream cells(lines[i]);
        std::string start;
        cells >> start;
        EXPECT_EQ(start.substr(start.size() - 5), ".000Z") << lines[i];  // whole seconds
        // The cells are read in the order of the header, so sums[i] belongs to names[i]. A cell
        // that is no number reads as 0 and shows up as a wrong sum below.
        for (auto &sum : sums) {
            uint64_t v = 0;
            cells >> v;
            sum += v;
        }
    }
    // The last packet falls at 22:13:23.012, so the slices start at seconds 20, 21, 22 and 23.
    EXPECT_EQ(slices, 4u);  // the demo spans 3.011 s from 22:13:20.001
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], p.lines[i].value);
        // Index 2 is the bytes count, the figure that this table shows; the remaining types are
        // checked against the "(N more)" line in the same way.
        EXPECT_EQ(sums[i], p.lines[i].counts[2]) << names[i];
    }
}

TEST(Slices, BadOptionsAreRefused) {
    TempDir dir;
    // Each case pairs the options with a part of the expected message. The last one names a file
    // in a folder that was never created, so opening it for writing has to fail.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--stats", "TUN_TYPE", "--interval", "0"}, "--interval takes a positive number of seconds, or auto"},
        {{"--stats", "TUN_TYPE", "--interval", "1s"}, "--interval takes a positive number of seconds, or auto"},
        {{"--interval", "1"}, "--interval needs --stats or --report"},
        {{"--report", ""}, "--report needs a file path"},
        {{"--report", (dir.path / "no-such-folder" / "r.html").string()}, "--report: cannot create"},
    };
    for (const auto &[args, message] : cases) {
        Ran r = run_host(captures()[0], args, dir.path);
        // Refused options exit with 2, and the message is looked for inside standard error, so
        // other text around it does not matter.
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

}  // namespace
