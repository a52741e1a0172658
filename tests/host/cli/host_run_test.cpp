// The command-line host's run from start to stop: the input's shutdown and
// the card's close, a quiet live input that still exports on its timeouts
// at next to no CPU, and stop signals that lose no flow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <regex>

#include "tests/tool_fixture.h"
#include "tools/packet_builder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pb::operator+;

struct Summary {
    uint64_t packets = 0, flows = 0, in_flows = 0, not_taken = 0;
    bool found = false;
};
Summary summary_of(const std::string &text) {
    std::smatch m;
    Summary s;
    static const std::regex line(
        R"(packets read: (\d+), flows: (\d+), in flows: (\d+), not taken: (\d+))");
    if (!std::regex_search(text, m, line)) return s;
    s = {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4]), true};
    return s;
}

// Flow rows of the CSV output and the sum of their packet counts.
std::pair<size_t, uint64_t> csv_flows(const std::string &text) {
    auto rows = tool_test::csv_rows(text);
    uint64_t packets = 0;
    for (auto &row : rows) packets += std::stoull(row["packets"]);
    return {rows.size(), packets};
}

bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// CPU time (user + system) of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::string stat = tool_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::vector<std::string> f;
    while (in >> field) f.push_back(field);
    if (f.size() < 13) return -1;
    return double(std::stoull(f[11]) + std::stoull(f[12])) / double(sysconf(_SC_CLK_TCK));
}

// The tunnel plug-in on the emulated card, with the demo capture on channel
// 0: the card is opened, subscribed and started, and closed at the end.
// Once the channel is exhausted the card is idle: the flows are still
// exported on their 1 s inactive timeout, and the waiting host takes a
// small share of one CPU.
TEST(HostRun, IdleCardExportsOnTimeoutsAndIsClosedAtTheEnd) {
    tool_test::TempDir dir;
    fs::create_directories(dir.path / "card" / "szedataII0");
    fs::copy_file(ZEMBRAT_DEMO_SAMPLE, dir.path / "card" / "szedataII0" / "channel0.pcap");
    setenv("SZE2_EMULATION_DIR", (dir.path / "card").c_str(), 1);
    setenv("SZE2_LOG", (dir.path / "sze2.log").c_str(), 1);
    const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
    tool_test::Process host;
    ASSERT_TRUE(host.start({ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params", "dmacard=1",
                            "--format", "csv", "--inactive-timeout", "1"},
                           out, err));
    unsetenv("SZE2_EMULATION_DIR");
    unsetenv("SZE2_LOG");
    // All 19 flows of the demo, before any stop: by their timeouts alone.
    EXPECT_TRUE(wait_for([&] { return csv_flows(tool_test::read_file(out)).first == 19; }, 20s))
        << tool_test::read_file(out) << tool_test::read_file(err);

    const double cpu0 = cpu_seconds(host.pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double share = (cpu_seconds(host.pid) - cpu0) /
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(cpu0, 0);
    EXPECT_LT(share, 0.25) << "an idle card must not keep a CPU busy";

    kill(host.pid, SIGTERM);
    ASSERT_TRUE(host.wait(20s));
    EXPECT_EQ(host.status, 128 + SIGTERM);
    Summary s = summary_of(tool_test::read_file(err));
    ASSERT_TRUE(s.found) << tool_test::read_file(err);
    EXPECT_EQ(s.packets, 46u);
    EXPECT_EQ(s.flows, 19u);
    EXPECT_EQ(s.in_flows + s.not_taken, s.packets);
    EXPECT_EQ(tool_test::read_file((dir.path / "sze2.log").string()),
              "open /dev/szedataII0\nsubscribe 1 0\nstart\nclose\n");
}

// The same capture on two channels of the card, through the card plug-in:
// every flow of the capture twice, once per channel with its interface and
// all its packets, not one flow of doubled packets.
TEST(HostRun, TheSameFlowOnTwoCardChannelsIsTwoFlows) {
    tool_test::TempDir dir;
    const auto alone = tool_test::run_program({ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                               std::string("file=") + ZEMBRAT_DEMO_SAMPLE, "--format", "csv"},
                                              dir.path);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const auto [flows, packets] = csv_flows(alone.out);
    ASSERT_GT(flows, 0u);

    fs::create_directories(dir.path / "card" / "szedataII0");
    for (const char *channel : {"channel0.pcap", "channel1.pcap"})
        fs::copy_file(ZEMBRAT_DEMO_SAMPLE, dir.path / "card" / "szedataII0" / channel);
    setenv("SZE2_EMULATION_DIR", (dir.path / "card").c_str(), 1);
    const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
    tool_test::Process host;
    ASSERT_TRUE(host.start({ZEMBRAT_HOST, "--input", ZEMBRAT_DMACARD_PLUGIN, "--input-params", "if=3",
                            "--format", "csv", "--inactive-timeout", "1"},
                           out, err));
    unsetenv("SZE2_EMULATION_DIR");
    // A card has no end of input: the flows leave on their timeout.
    EXPECT_TRUE(wait_for([&] { return csv_flows(tool_test::read_file(out)).first == 2 * flows; }, 20s))
        << tool_test::read_file(out) << tool_test::read_file(err);
    kill(host.pid, SIGTERM);
    ASSERT_TRUE(host.wait(20s));
    const std::string text = tool_test::read_file(out);
    EXPECT_EQ(csv_flows(text), std::make_pair(2 * flows, 2 * packets));
    std::map<std::string, std::pair<size_t, uint64_t>> by_interface;
    for (auto &row : tool_test::csv_rows(text)) {
        auto &[n, p] = by_interface[row["interface"]];
        ++n;
        p += std::stoull(row["packets"]);
    }
    EXPECT_EQ(by_interface, (std::map<std::string, std::pair<size_t, uint64_t>>{
                                {"0", {flows, packets}}, {"1", {flows, packets}}}));
}

// A capture long in packet time, one flow per packet: flows go out once the
// first pass the inactive timeout, and about 30000 are in the table then.
const std::string &long_capture() {
    static tool_test::TempDir dir;
    static std::string file = (dir.path / "long.pcap").string();
    static bool written = [] {
        std::vector<pb::Packet> packets;
        const uint32_t a = pb::ip4("192.0.2.1"), b = pb::ip4("198.51.100.2");
        for (uint32_t i = 0; i < 400000; ++i) {
            pb::Packet p;
            p.bytes = pb::eth(0x0800) +
                      pb::ipv4(a, b + i / 50000, 17, pb::udp(uint16_t(1000 + i % 50000), 53, {}));
            p.ts_sec = 1700000000 + i / 1000;
            p.ts_frac = (i % 1000) * 1000;
            packets.push_back(std::move(p));
        }
        return pb::write_pcap(file, packets);
    }();
    EXPECT_TRUE(written);
    return file;
}

// 200000 packets over 100000 flows, in two rounds of every flow, and a
// table of 2000: each packet's flow has left the full table before its
// second packet comes, so every packet is a flow of its own, and all but
// the 2000 still open at the end left early, counted in the summary.
// Without the ceiling the same capture gives 100000 flows of 2 packets and
// no such line. A ceiling that is no number of flows is refused.
TEST(HostRun, MaxFlowsIsACeilingThatLosesNoPacket) {
    tool_test::TempDir dir;
    const std::string capture = (dir.path / "many.pcap").string();
    {
        std::vector<pb::Packet> packets;
        const uint32_t a = pb::ip4("192.0.2.1"), b = pb::ip4("198.51.100.0");
        for (uint32_t i = 0; i < 200000; ++i) {
            const uint32_t flow = i % 100000;
            packets.push_back({pb::operator+(pb::eth(0x0800),
                                             pb::ipv4(a, b + flow / 10000, 17, pb::udp(uint16_t(1000 + flow % 10000), 53, {}))),
                               1700000000 + i / 100000, i % 100000, 0});
        }
        ASSERT_TRUE(pb::write_pcap(capture, packets));
    }
    struct Case {
        std::vector<std::string> ceiling;
        uint64_t flows;
        const char *early;  // the summary's line, or null for none
    } cases[] = {
        {{}, 100000, nullptr},
        {{"--max-flows", "2000"}, 200000, "exported early, table full: 198000 (at most 2000 flows open, --max-flows)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flows);
        std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                      "file=" + capture, "--format", "none"};
        args.insert(args.end(), c.ceiling.begin(), c.ceiling.end());
        const tool_test::Ran ran = tool_test::run_program(args, dir.path);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const Summary s = summary_of(ran.err);
        ASSERT_TRUE(s.found) << ran.err;
        EXPECT_EQ(s.packets, 200000u);
        EXPECT_EQ(s.in_flows, 200000u) << "every packet in a flow";
        EXPECT_EQ(s.flows, c.flows);
        if (c.early) EXPECT_NE(ran.err.find(c.early), std::string::npos) << ran.err;
        else EXPECT_EQ(ran.err.find("exported early"), std::string::npos) << ran.err;
    }
    for (const char *bad : {"0", "abc", "-5", "2147483648", ""}) {
        SCOPED_TRACE(bad);
        const tool_test::Ran ran = tool_test::run_program(
            {ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params", "file=" + capture,
             "--max-flows", bad},
            dir.path);
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.err, "zembrat-host: --max-flows takes a number of flows, 1 to 2147483647 (see --help)\n");
    }
}

// SIGTERM, SIGHUP, and two Ctrl-C 50 ms apart (the second while the first
// is being served, exporting the table), while a capture is read or during
// the wait at its end: every flow read so far is printed and the summary
// accounts for every packet; the exit status names the signal.
TEST(HostRun, StopSignalsExportEveryFlowRead) {
    struct Case {
        std::vector<int> signals;
    } cases[] = {{{SIGTERM}}, {{SIGHUP}}, {{SIGINT, SIGINT}}};
    const std::string &capture = long_capture();
    for (const Case &c : cases) {
        tool_test::TempDir dir;
        const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
        tool_test::Process host;
        ASSERT_TRUE(host.start({ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                "file=" + capture, "--format", "csv"},
                               out, err));
        // The first flows are out: the host is reading (or waiting at the end).
        ASSERT_TRUE(wait_for([&] { return fs::file_size(out) > 0; }, 20s));
        for (size_t i = 0; i < c.signals.size(); ++i) {
            if (i) std::this_thread::sleep_for(50ms);
            kill(host.pid, c.signals[i]);
        }
        ASSERT_TRUE(host.wait(30s));
        const std::string stderr_text = tool_test::read_file(err);
        EXPECT_EQ(host.status, 128 + c.signals[0]) << stderr_text;
        Summary s = summary_of(stderr_text);
        ASSERT_TRUE(s.found) << stderr_text;
        EXPECT_GT(s.packets, 0u);
        EXPECT_EQ(s.in_flows + s.not_taken, s.packets);
        auto [rows, packets] = csv_flows(tool_test::read_file(out));
        EXPECT_EQ(rows, s.flows);
        EXPECT_EQ(packets, s.in_flows);
        std::printf("signal %d: %llu of 400000 packets read%s\n", c.signals[0],
                    static_cast<unsigned long long>(s.packets),
                    stderr_text.find("stopping: every flow") != std::string::npos
                        ? "; the second signal came during the export"
                        : "");
    }
}

// Flow records in an IPFIX file, counted by its data sets (every template
// here has the same record length: plain IPv4 UDP flows with MACs).
uint64_t ipfix_file_records(const std::string &path, size_t record_length) {
    const std::string bytes = tool_test::read_file(path);
    uint64_t records = 0;
    auto at16 = [&](size_t i) { return size_t(uint8_t(bytes[i])) << 8 | uint8_t(bytes[i + 1]); };
    for (size_t m = 0; m + 16 <= bytes.size(); m += at16(m + 2)) {
        const size_t end = m + at16(m + 2);
        for (size_t set = m + 16; set + 4 <= end && at16(set + 2) >= 4; set += at16(set + 2))
            if (at16(set) >= 256) records += (at16(set + 2) - 4) / record_length;
        if (at16(m + 2) < 16) break;
    }
    return records;
}

// Standard output that fails while flows go out: a full disk is reported
// once and fails the run (status 1); a reader that goes away (| head) ends
// it quietly (status 141). Either way the run ends early, the summary goes
// to standard error, and every flow the summary counts is in the IPFIX file
// that the run also writes.
TEST(HostRun, OutputFaultsEndTheRunAndTheOtherOutputsKeepEveryFlow) {
    struct Case {
        const char *name;
        const char *format;
        bool closed_pipe;  // else /dev/full
        int status;
    } cases[] = {
        {"csv to a full disk", "csv", false, 1},
        {"table to a full disk", "table", false, 1},
        {"csv to a pipe whose reader goes away", "csv", true, 128 + SIGPIPE},
    };
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string &capture = long_capture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tool_test::TempDir dir;
        std::string out = "/dev/full";
        int reader = -1;
        if (c.closed_pipe) {
            out = (dir.path / "pipe").string();
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
            reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the host's open does not wait
            ASSERT_GE(reader, 0);
        }
        const std::string err = (dir.path / "err").string(), file = (dir.path / "flows.ipfix").string();
        tool_test::Process host;
        ASSERT_TRUE(host.start({ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                "file=" + capture, "--no-eof-wait", "--format", c.format,
                                "--inactive-timeout", "1", "--ipfix-file", file},
                               out, err));
        if (c.closed_pipe) {
            // Like head: take the first lines, then go.
            std::string got;
            ASSERT_TRUE(wait_for([&] {
                char buf[4096];
                ssize_t n = read(reader, buf, sizeof buf);
                if (n > 0) got.append(buf, size_t(n));
                return got.find('\n') != std::string::npos;
            }, 20s));
            close(reader);
        }
        ASSERT_TRUE(host.wait(30s));
        const std::string stderr_text = tool_test::read_file(err);
        EXPECT_EQ(host.status, c.status) << stderr_text;
        const std::string said = "zembrat-host: writing the flows failed: No space left on device";
        if (c.closed_pipe) {
            EXPECT_EQ(stderr_text.find("failed"), std::string::npos) << stderr_text;
        } else {
            ASSERT_NE(stderr_text.find(said), std::string::npos) << stderr_text;
            EXPECT_EQ(stderr_text.find(said, stderr_text.find(said) + 1), std::string::npos)
                << "said once: " << stderr_text;
        }
        Summary s = summary_of(stderr_text);
        ASSERT_TRUE(s.found) << "the summary, on standard error: " << stderr_text;
        EXPECT_EQ(s.in_flows + s.not_taken, s.packets);
        // Every format prints flows as they go out, so the failure comes early.
        EXPECT_LT(s.packets, 400000u) << "the run ended at the failure, not at the end of the input";
        EXPECT_NE(stderr_text.find("ipfix-file: " + std::to_string(s.flows) + " of " +
                                   std::to_string(s.flows) + " flows written"),
                  std::string::npos)
            << stderr_text;
        // 8+8+8+8 times, 8 packets, 8 bytes, 4 interface, 1 version, 4+4
        // addresses, 1 protocol, 2+2 ports, 2 TCP flags, 6+6 MACs.
        EXPECT_EQ(ipfix_file_records(file, 80), s.flows);
        std::printf("%s: status %d, %llu of 400000 packets read, %llu flows in the IPFIX file\n", c.name,
                    host.status, static_cast<unsigned long long>(s.packets),
                    static_cast<unsigned long long>(s.flows));
    }
}

// Starts a program as Process::start does, under a file size limit of
// `bytes` (setrlimit in the child, as `ulimit -f` sets it) with SIGXFSZ at
// its default: what keeps the signal from killing the host is the host.
bool start_with_file_limit(tool_test::Process &p, const std::vector<std::string> &args,
                           const std::string &out, const std::string &err, rlim_t bytes) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const rlimit limit{bytes, bytes};
        signal(SIGXFSZ, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    p.pid = pid;
    return true;
}

// Whether an IPFIX file is whole messages to its last byte: each message's
// length field leads exactly to the next one, and the last to the end.
bool whole_messages(const std::string &path, size_t &messages) {
    const std::string bytes = tool_test::read_file(path);
    auto at16 = [&](size_t i) { return size_t(uint8_t(bytes[i])) << 8 | uint8_t(bytes[i + 1]); };
    size_t m = 0;
    messages = 0;
    while (m + 16 <= bytes.size() && at16(m) == 10 && at16(m + 2) >= 16) {
        m += at16(m + 2);
        ++messages;
    }
    return m == bytes.size();
}

// Under a file size limit (ulimit -f) a write past it fails with EFBIG, as
// on a full disk, instead of SIGXFSZ killing the host with no word and a
// half message at the end of its file: the failure is said once in the
// system's words, the summary goes to standard error and the status is 1.
// The limit falls in the IPFIX file (--format none), which is then cut back
// to its last whole message, or in the CSV flows on standard output.
TEST(HostRun, AFileSizeLimitEndsTheRunAsAFullDiskDoes) {
    struct Case {
        const char *name;
        std::vector<std::string> output;
        const char *said;
    } cases[] = {
        {"IPFIX file", {"--format", "none", "--ipfix-file"}, "zembrat-host: ipfix-file: writing '"},
        {"csv on standard output", {"--format", "csv"}, "zembrat-host: writing the flows failed: "},
    };
    constexpr rlim_t kLimit = 100000;
    const std::string &capture = long_capture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tool_test::TempDir dir;
        const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string(),
                          file = (dir.path / "flows.ipfix").string();
        std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                      "file=" + capture, "--inactive-timeout", "1"};
        args.insert(args.end(), c.output.begin(), c.output.end());
        const bool ipfix = c.output.back() == "--ipfix-file";
        if (ipfix) args.push_back(file);
        tool_test::Process host;
        ASSERT_TRUE(start_with_file_limit(host, args, out, err, kLimit));
        ASSERT_TRUE(host.wait(30s));
        const std::string stderr_text = tool_test::read_file(err);
        EXPECT_EQ(host.status, 1) << "(-1: ended by a signal) " << stderr_text;
        const size_t said = stderr_text.find(c.said);
        ASSERT_NE(said, std::string::npos) << stderr_text;
        EXPECT_EQ(stderr_text.find(c.said, said + 1), std::string::npos) << "said once: " << stderr_text;
        EXPECT_NE(stderr_text.find("File too large", said), std::string::npos) << stderr_text;
        Summary s = summary_of(stderr_text);
        ASSERT_TRUE(s.found) << "the summary, on standard error: " << stderr_text;
        EXPECT_EQ(s.in_flows + s.not_taken, s.packets);
        EXPECT_LT(s.packets, 400000u) << "the run ended at the failure";
        EXPECT_LE(fs::file_size(ipfix ? file : out), kLimit);
        if (!ipfix) continue;

        size_t messages = 0;
        EXPECT_TRUE(whole_messages(file, messages)) << "a partial message at the end";
        const uint64_t records = ipfix_file_records(file, 80);
        EXPECT_NE(stderr_text.find("(it holds " + std::to_string(records) + " flows in " +
                                   std::to_string(messages) + " whole messages)"),
                  std::string::npos)
            << stderr_text;
        EXPECT_GT(records, 0u);
        EXPECT_LT(records, s.flows) << "the file cannot hold every flow";
        // libfixbuf's reader takes the file as it is, to its end.
        if (tool_test::have("ipfixDump")) {
            const tool_test::Ran dump = tool_test::run_program(
                {"/bin/sh", "-c", "ipfixDump --in '" + file + "' --stats 2>&1"}, dir.path);
            EXPECT_EQ(dump.status, 0) << dump.out;
            EXPECT_NE(dump.out.find("File Stats: " + std::to_string(messages) + " Messages, " +
                                    std::to_string(records) + " Data Records"),
                      std::string::npos)
                << dump.out;
        }
        std::printf("%s: %llu of 400000 packets read, %llu flows in %zu whole messages\n", c.name,
                    static_cast<unsigned long long>(s.packets), static_cast<unsigned long long>(records),
                    messages);
    }
}

}  // namespace

namespace {

// A disk that fills up just after the flows: the table went out whole, the
// summary behind it cannot. The run fails (status 1) with a word, and the
// summary goes to standard error rather than nowhere.
TEST(HostRun, ASummaryThatCannotBeWrittenFailsTheRun) {
    tool_test::TempDir dir;
    const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
    const std::vector<std::string> host{ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params",
                                        std::string("pcap_file=") + ZEMBRAT_DEMO_SAMPLE, "--quiet"};
    tool_test::Process whole;
    ASSERT_TRUE(whole.start(host, out, err));
    ASSERT_TRUE(whole.wait(30s));
    ASSERT_EQ(whole.status, 0);
    const std::string text = tool_test::read_file(out);
    const size_t flows_end = text.find("\npackets read:");
    ASSERT_NE(flows_end, std::string::npos) << text;

    // File size limit at the end of the flows: the write past it fails
    // with EFBIG as on a full disk.
    tool_test::Process cut;
    ASSERT_TRUE(start_with_file_limit(cut, host, out, err, flows_end));
    ASSERT_TRUE(cut.wait(30s));
    const std::string stderr_text = tool_test::read_file(err);
    EXPECT_EQ(cut.status, 1) << stderr_text;
    EXPECT_EQ(tool_test::read_file(out), text.substr(0, flows_end)) << "the flows, whole";
    EXPECT_NE(stderr_text.find("zembrat-host: writing the summary failed: File too large"), std::string::npos)
        << stderr_text;
    Summary s = summary_of(stderr_text);
    ASSERT_TRUE(s.found) << stderr_text;
    EXPECT_EQ(s.flows, 19u);
}

}  // namespace
