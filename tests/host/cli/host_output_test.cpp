// What the command-line host prints over the demo, checked against its own
// CSV of the same run: --fields picks columns, --stats adds up flows,
// packets and bytes per value; wrong names are refused with the list of
// names; a plug-in that does not start shows its help; and a run on a file
// does not wait at its end unless asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "host/output/presentation.h"
#include "host/output/tunnel_presentation.h"
#include "tests/tool_fixture.h"

namespace {

using tool_test::csv_rows;
using tool_test::Ran;
using tool_test::Row;
using tool_test::run_program;
using tool_test::TempDir;

Ran run_demo(const std::vector<std::string> &extra) {
    static TempDir dir;
    std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params",
                                  std::string("pcap_file=") + ZEMBRAT_DEMO_SAMPLE, "--no-process"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, dir.path);
}

const std::vector<Row> &demo_csv() {
    static const std::vector<Row> rows = csv_rows(run_demo({"--format", "csv"}).out);
    return rows;
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(HostOutput, FieldsPickColumnsInTheOrderGiven) {
    host::tunnel::register_presentation();  // the names the host gives TUN_TYPE
    ASSERT_EQ(demo_csv().size(), 19u);
    const std::vector<std::string> fields{"dst_port", "TUN_TYPE", "bytes", "teredo_server", "tcp_flags"};
    std::string list;
    for (const auto &f : fields) list += (list.empty() ? "" : ",") + f;

    std::vector<std::string> header;
    Ran csv = run_demo({"--format", "csv", "--fields", list});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::vector<Row> rows = csv_rows(csv.out, &header);
    EXPECT_EQ(header, fields);
    ASSERT_EQ(rows.size(), demo_csv().size());
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto &f : fields) EXPECT_EQ(rows[i].at(f), demo_csv()[i].at(f)) << "flow " << i << " " << f;

    // JSON: the same keys in the same order, raw numbers.
    Ran json = run_demo({"--format", "json", "--fields", "packets,TUN_TYPE"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    std::string line;
    for (size_t i = 0; std::getline(lines, line); ++i) {
        ASSERT_LT(i, demo_csv().size());
        const Row &r = demo_csv()[i];
        std::string type = r.at("TUN_TYPE").empty() ? "null" : r.at("TUN_TYPE");
        EXPECT_EQ(line, "{\"packets\":" + r.at("packets") + ",\"TUN_TYPE\":" + type + "}");
    }

    // The table names its columns as given, with the people's values.
    Ran table = run_demo({"--fields", "TUN_TYPE,packets"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<std::string> table_lines = tool_test::split(table.out, '\n');
    ASSERT_GT(table_lines.size(), 20u);
    EXPECT_EQ(words(table_lines[0]), (std::vector<std::string>{"TUN_TYPE", "packets"}));
    std::vector<std::string> first = words(table_lines[1]);
    EXPECT_EQ(first, (std::vector<std::string>{host::present_value("TUN_TYPE", std::stoul(demo_csv()[0].at("TUN_TYPE"))),
                                               demo_csv()[0].at("packets")}));
}

// The table's start in each time format, from the CSV's time_first of the
// same flows (seconds since the epoch with nine decimals); csv and json keep
// theirs whatever -t says.
TEST(HostOutput, TimesInTheFormatAsked) {
    const std::vector<Row> &csv = demo_csv();
    ASSERT_EQ(csv.size(), 19u);
    // Milliseconds since the epoch, truncated.
    auto ms = [](const std::string &seconds) {
        const size_t dot = seconds.find('.');
        return std::stoull(seconds.substr(0, dot)) * 1000 + std::stoull(seconds.substr(dot + 1, 3));
    };
    auto seconds_text = [](int64_t ms) {
        char text[32];
        const long long magnitude = std::llabs(ms);
        std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
        return std::string(text);
    };
    const uint64_t origin = ms(csv[0].at("time_first"));  // the demo's packets come in order
    for (const char *option : {"-t", "--time"}) {
        for (const char *format : {"epoch", "relative"}) {
            SCOPED_TRACE(std::string(option) + " " + format);
            Ran table = run_demo({option, format, "--fields", "time_first,time_last,duration"});
            ASSERT_EQ(table.status, 0) << table.err;
            std::vector<std::string> lines = tool_test::split(table.out, '\n');
            ASSERT_GT(lines.size(), csv.size());
            for (size_t i = 0; i < csv.size(); ++i) {
                const std::vector<std::string> w = words(lines[i + 1]);
                ASSERT_EQ(w.size(), 3u) << lines[i + 1];
                const bool relative = std::string(format) == "relative";
                for (auto [at, field] : {std::pair{0, "time_first"}, {1, "time_last"}})
                    EXPECT_EQ(w[size_t(at)], seconds_text(int64_t(ms(csv[i].at(field)) - (relative ? origin : 0))));
                EXPECT_EQ(w[2], "0:00:0" + seconds_text(int64_t(ms(csv[i].at("duration")))));  // all under 10 s
            }
        }
    }
    Ran local = run_demo({"--format", "csv", "-t", "local"});
    ASSERT_EQ(local.status, 0);
    EXPECT_EQ(local.out, run_demo({"--format", "csv"}).out);
}

// Without the process kind no country is ever looked up: the default table
// has no country columns, --fields still prints them (empty).
TEST(HostOutput, NoProcessNoCountryColumnsUnlessNamed) {
    Ran table = run_demo({});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> header = words(tool_test::split(table.out, '\n')[0]);
    EXPECT_EQ(std::count(header.begin(), header.end(), "cc"), 0) << table.out;
    Ran named = run_demo({"--fields", "packets,SRC_COUNTRY,TUN_DST_COUNTRY"});
    ASSERT_EQ(named.status, 0) << named.err;
    const std::vector<std::string> lines = tool_test::split(named.out, '\n');
    EXPECT_EQ(words(lines[0]), (std::vector<std::string>{"packets", "SRC_COUNTRY", "TUN_DST_COUNTRY"}));
    EXPECT_EQ(words(lines[1]), (std::vector<std::string>{demo_csv()[0].at("packets")}));
}

// One report row: the key's values, then flows, packets and bytes.
struct Counts {
    uint64_t flows = 0, packets = 0, bytes = 0;
    bool operator==(const Counts &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Counts &c) {
    return o << c.flows << " flows, " << c.packets << " packets, " << c.bytes << " bytes";
}

TEST(HostOutput, StatsAddUpTheFlowsOfEachValue) {
    host::tunnel::register_presentation();
    // The value a key field has in the report, from the CSV's program form.
    auto people = [](const std::string &field, const std::string &csv) -> std::string {
        if (csv.empty()) return "(none)";
        if (field == "TUN_TYPE" || field == "protocol") return host::present_value(field, std::stoul(csv));
        return csv;
    };
    struct Case {
        std::vector<std::string> key;
        std::vector<std::string> options;
        size_t top;
        int order;  // 0 bytes, 1 packets, 2 flows
    } cases[] = {
        {{"TUN_TYPE"}, {}, 10, 0},
        {{"dst_ip", "dst_port"}, {"--top", "3", "--order", "packets"}, 3, 1},
        {{"teredo_server"}, {"--order", "flows"}, 10, 2},
        {{"protocol", "TUN_TYPE"}, {"--top", "4"}, 4, 0},
    };
    for (const Case &c : cases) {
        std::string key_text;
        for (const auto &k : c.key) key_text += (key_text.empty() ? "" : "/") + k;
        SCOPED_TRACE(key_text);
        std::map<std::vector<std::string>, Counts> want;
        Counts total;
        for (const Row &r : demo_csv()) {
            std::vector<std::string> values;
            for (const auto &k : c.key) values.push_back(people(k, r.at(k)));
            for (Counts *t : {&want[values], &total}) {
                t->flows += 1;
                t->packets += std::stoull(r.at("packets"));
                t->bytes += std::stoull(r.at("bytes"));
            }
        }
        std::vector<std::string> args{"--stats", key_text};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Ran ran = run_demo(args);
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::vector<std::string> lines = tool_test::split(ran.out, '\n');
        ASSERT_GE(lines.size(), 2u) << ran.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[0], m, std::regex(R"(of (\d+) values .*: (\d+) flows, (\d+) packets, (\d+) bytes)")))
            << lines[0];
        EXPECT_EQ(std::stoul(m[1]), want.size());
        EXPECT_EQ((Counts{std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4])}), total);
        // Every row shown holds its value's sums, largest first by the order asked.
        std::vector<uint64_t> ranks;
        size_t shown = 0;
        for (size_t i = 2; i < lines.size(); ++i) {
            // Shares are padded inside their brackets ("4( 8.9)").
            std::vector<std::string> w = words(std::regex_replace(lines[i], std::regex(R"(\( +)"), "("));
            if (w.empty() || lines[i].find(" more)") != std::string::npos) continue;
            ASSERT_EQ(w.size(), c.key.size() + 3) << lines[i];
            auto count = [&](size_t at) { return std::stoull(w[c.key.size() + at].substr(0, w[c.key.size() + at].find('('))); };
            Counts got{count(0), count(1), count(2)};
            std::vector<std::string> values(w.begin(), w.begin() + ptrdiff_t(c.key.size()));
            ASSERT_TRUE(want.count(values)) << lines[i];
            EXPECT_EQ(got, want[values]) << lines[i];
            ranks.push_back(c.order == 0 ? got.bytes : c.order == 1 ? got.packets : got.flows);
            ++shown;
        }
        EXPECT_EQ(shown, std::min(c.top, want.size()));
        EXPECT_TRUE(std::is_sorted(ranks.rbegin(), ranks.rend()));
        // The largest shown is the largest there is.
        uint64_t largest = 0;
        for (const auto &[values, counts] : want)
            largest = std::max(largest, c.order == 0 ? counts.bytes : c.order == 1 ? counts.packets : counts.flows);
        ASSERT_FALSE(ranks.empty());
        EXPECT_EQ(ranks.front(), largest);
    }
}

TEST(HostOutput, WrongNamesAreRefusedWithTheNames) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> in_message;
    } cases[] = {
        {{"--fields", "packets,nosuch"},
         {"unknown field \"nosuch\" in --fields", "host: time_first", "TUN_TYPE", "teredo_server"}},
        {{"--fields", "tun_type"}, {"did you mean \"TUN_TYPE\"?"}},
        {{"--stats", "tun_src_ipv6"}, {"unknown field \"tun_src_ipv6\" in --stats", "did you mean \"TUN_SRC_IPv6\"?"}},
        {{"--stats", "dst_ip/"}, {"--stats needs a field name"}},
        {{"--stats", "all"}, {"--stats takes field names joined by '/'"}},
        {{"--stats", "dst_ip/dst_ip"}, {"given twice in --stats"}},
        {{"--top", "0", "--stats", "TUN_TYPE"}, {"--top takes a number"}},
        {{"--order", "size", "--stats", "TUN_TYPE"}, {"--order takes bytes, packets or flows"}},
        {{"--time", "gmt"}, {"--time takes utc, local, epoch or relative"}},
        {{"-t", "UTC"}, {"--time takes utc, local, epoch or relative"}},
        {{"--ipfix-elements", "--as", "csv"}, {"--as takes table, pmacct or xml"}},
        {{"--as", "xml", "--format", "csv"}, {"--as goes with --ipfix-elements"}},
        {{"--ipfix-domain", "4294967296"}, {"--ipfix-domain takes a number 0-4294967295"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        Ran ran = run_demo(c.options);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.out, "");
        for (const auto &part : c.in_message) EXPECT_NE(ran.err.find(part), std::string::npos) << ran.err;
    }
}

// A missing file: the host's message, then the help text from the
// plug-in's descriptor with the parameters it takes.
TEST(HostOutput, APlugInThatDoesNotStartShowsItsHelp) {
    TempDir dir;
    Ran ran = run_program({ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params",
                           "pcap_file=" + (dir.path / "missing.pcap").string()},
                          dir.path);
    EXPECT_EQ(ran.status, 1);
    const size_t host_message = ran.err.find("did not start");
    ASSERT_NE(host_message, std::string::npos) << ran.err;
    for (const char *parameter : {"pcap_if=interface", "pcap_file=file", "dmacard=mask"})
        EXPECT_GT(ran.err.find(parameter), host_message) << parameter << "\n" << ran.err;
}

// The file readers' end-of-file waits go through the host's own sleep, which
// with ZEMBRAT_TRACE_SLEEP set says each time it really waits. By default it
// never does; with --eof-wait both waits happen.
TEST(HostOutput, NoWaitAtTheEndOfAFileUnlessAsked) {
    setenv("ZEMBRAT_TRACE_SLEEP", "1", 1);
    Ran quick = run_demo({"--format", "csv"});
    Ran old_flag = run_demo({"--format", "csv", "--no-eof-wait"});
    Ran waiting = run_demo({"--format", "csv", "--eof-wait"});
    unsetenv("ZEMBRAT_TRACE_SLEEP");
    for (const Ran *r : {&quick, &old_flag, &waiting}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(csv_rows(r->out).size(), 19u);
    }
    EXPECT_EQ(quick.err.find("zembrat-host: sleep"), std::string::npos) << quick.err;
    EXPECT_EQ(old_flag.err.find("zembrat-host: sleep"), std::string::npos) << old_flag.err;
    size_t waits = 0;
    for (size_t at = 0; (at = waiting.err.find("zembrat-host: sleep 5 s\n", at)) != std::string::npos; ++at) ++waits;
    EXPECT_EQ(waits, 2u) << waiting.err;
}

}  // namespace
