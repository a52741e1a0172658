// The command line an operator types: -r and file arguments read like the
// long form, several files and folders as one run with one flow table,
// standard input, -c, the packet filter on every kind of input, plug-ins by
// name, --version, the reasons the host gives when an input does not start,
// and a capture file that libpcap cannot read to its end.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <pwd.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include "tests/bad_captures.h"
#include "tests/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tool_test::csv_rows;
using tool_test::Ran;
using tool_test::run_program;
using tool_test::TempDir;

const std::string kDemo = ZEMBRAT_DEMO_SAMPLE;

struct Summary {
    uint64_t packets = 0, flows = 0, in_flows = 0, not_taken = 0;
    uint64_t filtered = 0, not_ip = 0;
    bool found = false, split = false;  // split: the filter's part is given
};
Summary summary_of(const std::string &text) {
    static const std::regex line(R"(packets read: (\d+), flows: (\d+), in flows: (\d+), not taken: (\d+))"
                                 R"((?: \((\d+) filtered, (\d+) not read as IPv4 or IPv6\))?)");
    std::smatch m;
    Summary s;
    if (!std::regex_search(text, m, line)) return s;
    s = {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4]), 0, 0, true, m[5].matched};
    if (s.split) {
        s.filtered = std::stoull(m[5]);
        s.not_ip = std::stoull(m[6]);
    }
    return s;
}

// The host with `args`; a first word "prlimit" runs it under that tool.
Ran host(std::vector<std::string> args, const std::string &in_file = "/dev/null") {
    static TempDir dir;
    if (args.empty() || args[0] != "prlimit") args.insert(args.begin(), ZEMBRAT_HOST);
    return run_program(args, dir.path, in_file);
}

// The demo cut in two at packet `first`, written by libpcap: its first
// part to `a`, the rest to `b`.
bool split_demo(const std::string &a, const std::string &b, int first) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *in = pcap_open_offline(kDemo.c_str(), error);
    if (in == nullptr) return false;
    pcap_dumper_t *out[2] = {pcap_dump_open(in, a.c_str()), pcap_dump_open(in, b.c_str())};
    pcap_pkthdr *header;
    const u_char *data;
    for (int i = 0; out[0] && out[1] && pcap_next_ex(in, &header, &data) == 1; ++i)
        pcap_dump(reinterpret_cast<u_char *>(out[i < first ? 0 : 1]), header, data);
    for (pcap_dumper_t *d : out)
        if (d) pcap_dump_close(d);
    pcap_close(in);
    return out[0] && out[1];
}

// How many of the demo's frames a filter expression lets through, by
// libpcap itself.
uint64_t demo_frames_passing(const std::string &expression) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *in = pcap_open_offline(kDemo.c_str(), error);
    if (in == nullptr) return 0;
    bpf_program program{};
    uint64_t passing = 0;
    if (pcap_compile(in, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_pkthdr *header;
        const u_char *data;
        while (pcap_next_ex(in, &header, &data) == 1) passing += pcap_offline_filter(&program, header, data) != 0;
        pcap_freecode(&program);
    }
    pcap_close(in);
    return passing;
}

class CommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Numbers in names by value: dump2 (the demo's first 20 packets)
        // comes before dump10 (the rest), which a plain sort would swap.
        rotated_ = dir_->path / "rotated";
        fs::create_directory(rotated_);
        ASSERT_TRUE(split_demo((rotated_ / "dump2.pcap").string(), (rotated_ / "dump10.pcap").string(), 20));
        std::ofstream(rotated_ / "notes.txt") << "not a capture\n";
        std::ofstream(rotated_ / ".dump1.pcap.part") << "hidden\n";
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string first_half() { return (rotated_ / "dump2.pcap").string(); }
    static std::string second_half() { return (rotated_ / "dump10.pcap").string(); }

    static TempDir *dir_;
    static fs::path rotated_;
};
TempDir *CommandLine::dir_ = nullptr;
fs::path CommandLine::rotated_;

// Each way of reading the demo prints what the long form prints, flow for
// flow, and the same summary. Files read one after another share one flow
// table: a flow cut by the file boundary is one flow.
TEST_F(CommandLine, ShortFormsReadWhatTheLongFormReads) {
    const std::vector<std::string> tunnel{"--no-process", "--format", "csv"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        const char *name;
        std::vector<std::string> args, reference;
        std::string in_file = "/dev/null";
    } cases[] = {
        {"-r", with({"-r", kDemo}, tunnel), with({"--input", ZEMBRAT_IP6TUN, "--input-params", "pcap_file=" + kDemo}, tunnel)},
        {"a file argument", with({kDemo}, tunnel), with({"-r", kDemo}, tunnel)},
        {"standard input", with({"-r", "-"}, tunnel), with({"-r", kDemo}, tunnel), kDemo},
        {"two files", with({"-r", first_half(), "-r", second_half()}, tunnel), with({"-r", kDemo}, tunnel)},
        {"file arguments after --", with(with(tunnel, {"--"}), {first_half(), second_half()}), with({"-r", kDemo}, tunnel)},
        {"a folder", with({"-r", rotated_.string()}, tunnel), with({"-r", kDemo}, tunnel)},
        {"ip6tun by name", with({"--input", "ip6tun", "--input-params", "pcap_file=" + kDemo}, tunnel),
         with({"-r", kDemo}, tunnel)},
        {"the capture plug-in by name", {"--input", "capture", "-r", rotated_.string(), "--format", "csv"},
         {"--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params", "file=" + kDemo, "--format", "csv"}},
        {"the process kind by name", {"-r", kDemo, "--no-process", "--process", "ip6tun", "--format", "csv"},
         {"-r", kDemo, "--format", "csv"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = host(c.args, c.in_file), want = host(c.reference);
        ASSERT_EQ(want.status, 0) << want.err;
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_GT(csv_rows(want.out).size(), 10u);
        EXPECT_EQ(ran.out, want.out);
        const Summary got = summary_of(ran.err), expected = summary_of(want.err);
        ASSERT_TRUE(got.found) << ran.err;
        EXPECT_EQ(got.packets, expected.packets);
        EXPECT_EQ(got.not_taken, expected.not_taken);
    }
    // The folder's other files are said and skipped; hidden ones are not looked at.
    const Ran folder = host(with({"-r", rotated_.string()}, tunnel));
    EXPECT_NE(folder.err.find("notes.txt: not a capture file, skipped"), std::string::npos) << folder.err;
    EXPECT_EQ(folder.err.find(".dump1"), std::string::npos) << folder.err;
}

// -c N: N packets read, across files too; no more than the files hold.
TEST_F(CommandLine, CountStopsAfterThatManyPackets) {
    struct Case {
        std::vector<std::string> args;
        uint64_t packets;
    } cases[] = {
        {{"-r", kDemo, "-c", "10"}, 10},
        {{"-r", first_half(), "-r", second_half(), "-c", "30"}, 30},  // 20 of the first, 10 of the second
        {{"-r", kDemo, "-c", "1000"}, 46},
        {{"--input", "capture", "-r", kDemo, "-c", "1"}, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "csv", "--no-process"});
        SCOPED_TRACE(args[1] + " " + args.back());
        const Ran ran = host(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const Summary s = summary_of(ran.err);
        ASSERT_TRUE(s.found) << ran.err;
        EXPECT_EQ(s.packets, c.packets);
        uint64_t in_flows = 0;
        for (auto &row : csv_rows(ran.out)) in_flows += std::stoull(row["packets"]);
        EXPECT_EQ(in_flows + s.not_taken, c.packets);
    }
    for (const char *bad : {"0", "-3", "x", ""}) {
        const Ran ran = host({"-r", kDemo, "-c", bad});
        EXPECT_EQ(ran.status, 2) << bad;
        EXPECT_NE(ran.err.find("-c takes a number of packets"), std::string::npos) << ran.err;
    }
}

// The filter takes the same frames from every kind of input (a file
// through either plug-in, the card through either), as libpcap's own
// filter over the demo does; every packet read is in a flow, filtered or
// not read as IP.
TEST_F(CommandLine, FilterTakesOnlyTheFramesItLetsThrough) {
    const std::string expression = "udp port 3544";
    const uint64_t passing = demo_frames_passing(expression);
    ASSERT_GT(passing, 0u);
    ASSERT_LT(passing, 40u);
    TempDir card;
    fs::create_directories(card.path / "szedataII0");
    fs::copy_file(kDemo, card.path / "szedataII0" / "channel0.pcap");
    setenv("SZE2_EMULATION_DIR", card.path.c_str(), 1);
    // The plain plug-ins hand every frame to the parser, which applies the
    // filter first, so every frame not let through is filtered; the tunnel
    // plug-in hands on only what it walks to IP (the demo's ARP frame is
    // not read as IP).
    struct Case {
        const char *name;
        std::vector<std::string> args;
        uint64_t not_ip;
    } cases[] = {
        {"-r", {"-r", kDemo}, 1},
        {"capture", {"--input", "capture", "-r", kDemo}, 0},
        // A card has no end: the count ends the run after the channel's 46 packets.
        {"ip6tun, card", {"--input", "ip6tun", "--input-params", "dmacard=1", "-c", "46"}, 1},
        {"dmacard", {"--input", "dmacard", "--input-params", "if=1", "-c", "46"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", expression, "--format", "csv", "--no-process"});
        const Ran ran = host(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const Summary s = summary_of(ran.err);
        ASSERT_TRUE(s.found && s.split) << ran.err;
        EXPECT_EQ(s.packets, 46u);
        EXPECT_EQ(s.in_flows, passing);
        EXPECT_EQ(s.not_ip, c.not_ip);
        EXPECT_EQ(s.filtered + s.not_ip, s.not_taken);
        EXPECT_EQ(s.in_flows + s.not_taken, s.packets);
        const auto rows = csv_rows(ran.out);
        ASSERT_FALSE(rows.empty());
        for (const auto &row : rows) {
            EXPECT_EQ(row.at("protocol"), "17");
            EXPECT_TRUE(row.at("src_port") == "3544" || row.at("dst_port") == "3544")
                << row.at("src_port") << " -> " << row.at("dst_port");
        }
    }
    unsetenv("SZE2_EMULATION_DIR");

    // A bad expression: libpcap's message, status 2, and nothing read.
    const Ran bad = host({"-r", kDemo, "-f", "udp prot 3544"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("filter \"udp prot 3544\": "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("syntax error"), std::string::npos) << bad.err;
    EXPECT_FALSE(summary_of(bad.err).found);
}

TEST_F(CommandLine, PluginsByNameAndVersion) {
    // A folder of ZEMBRAT_PLUGIN_PATH, holding a plug-in under a name of its own.
    TempDir folder;
    fs::create_symlink(ZEMBRAT_CAPTURE_PLUGIN, folder.path / "my_capture.so");
    setenv("ZEMBRAT_PLUGIN_PATH", ("/nonexistent:" + folder.path.string()).c_str(), 1);
    const Ran found = host({"--input", "my_capture", "-r", kDemo, "--format", "csv"});
    const Ran version = host({"--version"});
    unsetenv("ZEMBRAT_PLUGIN_PATH");
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(csv_rows(found.out).size(), csv_rows(host({"--input", "capture", "-r", kDemo, "--format", "csv"}).out).size());

    const Ran missing = host({"--input", "no_such_plugin", "-r", kDemo});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no plug-in \"no_such_plugin\" in"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find(ZEMBRAT_PLUGIN_FOLDER), std::string::npos) << missing.err;

    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^zembrat-host \d+\.\d+\.\d+\n)"))) << version.out;
    EXPECT_NE(version.out.find(pcap_lib_version()), std::string::npos) << version.out;
    for (const std::string &folder_named : {folder.path.string(), std::string(ZEMBRAT_PLUGIN_FOLDER)})
        EXPECT_NE(version.out.find(folder_named), std::string::npos) << version.out;

    // Conflicting or missing inputs are refused before anything starts.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-r", kDemo, "-i", "lo"}, {"-r", kDemo, "--input-params", "pcap_file=x"},
          {"-r", "-", "-r", "-"}, {"--format", "csv"}, {"--input", "dmacard", "-r", kDemo}}) {
        const Ran ran = host(args);
        EXPECT_EQ(ran.status, 2) << args[0] << " " << args[1] << "\n" << ran.err;
        EXPECT_EQ(ran.out, "");
    }
}

// The command that runs the host as an unprivileged user: nothing when the
// test is not root; empty with `ok` false when there is no way to.
std::vector<std::string> unprivileged(bool &ok) {
    ok = true;
    if (geteuid() != 0) return {};
    const passwd *nobody = getpwnam("nobody");
    ok = nobody != nullptr && tool_test::have("setpriv");
    if (!ok) return {};
    return {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
            "--clear-groups", "--"};
}

std::string libpcap_file_reason(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *p = pcap_open_offline(path.c_str(), error);
    if (p != nullptr) pcap_close(p);
    return error;
}

// When the tunnel plug-in does not start (it says nothing itself), the
// host's line comes first, then the reason it found from libpcap, then,
// for a parameter string the user wrote, the plug-in's help.
TEST_F(CommandLine, AnInputThatDoesNotStartIsGivenItsReason) {
    TempDir dir;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string missing = (dir.path / "missing.pcap").string(), text = (dir.path / "notes.txt").string(),
                      gzipped = (dir.path / "capture.pcap.gz").string(), folder = (dir.path / "folder").string(),
                      secret = (dir.path / "secret.pcap").string();
    std::ofstream(text) << "not a capture\n";
    std::ofstream(gzipped, std::ios::binary) << std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)
                                             << std::string(64, '\0');
    fs::create_directory(folder);
    fs::copy_file(kDemo, secret);
    fs::permissions(secret, geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
    const std::string no_device = "zt-none0";
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *live = pcap_open_live(no_device.c_str(), 1500, 1, 0, error);
    ASSERT_EQ(live, nullptr);
    const std::string no_device_reason = error;
    bool can_drop = false;
    const std::vector<std::string> as_nobody = unprivileged(can_drop);

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string reason;  // the whole line after "zembrat-host: ", or its start with `partial`
        bool partial = false;
        bool unprivileged = false;
    } cases[] = {
        {"missing file", {"-r", missing}, libpcap_file_reason(missing)},
        {"not a capture", {"-r", text}, text + ": " + libpcap_file_reason(text)},
        {"gzip file", {"-r", gzipped}, gzipped + ": " + libpcap_file_reason(gzipped)},
        // -r reads a folder's files; the plug-in's own parameter may name the folder itself.
        {"a folder", {"--input", "ip6tun", "--input-params", "pcap_file=" + folder}, folder + ": " + libpcap_file_reason(folder)},
        {"no such interface", {"-i", no_device}, no_device_reason},
        {"the last input key", {"--input", "ip6tun", "--input-params", "pcap_if=lo,pcap_file=" + missing},
         libpcap_file_reason(missing)},
        {"no permission for the file", {"-r", secret}, secret + ": Permission denied", false, true},
        {"no permission for the interface", {"-i", "lo"}, "lo: You don't have permission", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (c.unprivileged) {
            if (!can_drop) {
                std::printf("skipped \"%s\": no way to run as an unprivileged user here\n", c.name);
                continue;
            }
            args.insert(args.begin(), ZEMBRAT_HOST);
            args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
        } else {
            args.insert(args.begin(), ZEMBRAT_HOST);
        }
        const Ran ran = run_program(args, dir.path);
        EXPECT_EQ(ran.status, 1) << ran.err;
        const size_t own = ran.err.find("did not start\n");
        const size_t reason = ran.err.find("zembrat-host: " + c.reason + (c.partial ? "" : "\n"));
        ASSERT_NE(own, std::string::npos) << ran.err;
        ASSERT_NE(reason, std::string::npos) << ran.err;
        EXPECT_LT(own, reason) << ran.err;
        const size_t help = ran.err.find("its help (input-ip6tun):");
        if (c.args[0] == "--input") EXPECT_GT(help, reason) << ran.err;
        else EXPECT_EQ(help, std::string::npos) << ran.err;
    }
}

// A file of several that does not start, or that libpcap cannot read to
// its end (a pcapng file with interfaces of two snapshot lengths, as
// mergecap writes it): said, in libpcap's words for the latter, the other
// files still read into the same flows, and the run fails.
TEST_F(CommandLine, AFileThatCannotBeReadFailsTheRunAndTheOthersAreRead) {
    TempDir dir;
    const std::string merged = (dir.path / "merged.pcapng").string(), missing = (dir.path / "missing.pcap").string();
    const auto &cases = bad_captures::cases();
    const auto pcapng = std::find_if(cases.begin(), cases.end(), [](const auto &c) { return std::string(c.name).rfind("pcapng", 0) == 0; });
    ASSERT_NE(pcapng, cases.end());
    ASSERT_TRUE(bad_captures::write(*pcapng, merged));
    const bad_captures::Damage damage = bad_captures::read_to_damage(merged);
    ASSERT_EQ(damage.packets, 0u);
    ASSERT_NE(damage.reason, "");

    const std::vector<std::string> csv{"--format", "csv", "--no-process"};
    std::vector<std::string> whole_args{"-r", kDemo};
    whole_args.insert(whole_args.end(), csv.begin(), csv.end());
    const Ran whole = host(whole_args);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    } runs[] = {
        {"beyond libpcap", {"-r", merged, "-r", first_half(), second_half()},
         "IP6TUN: " + merged + ": libpcap stopped after 0 packets: " + damage.reason + "\n"},
        {"missing", {first_half(), missing, second_half()}, "zembrat-host: " + libpcap_file_reason(missing) + "\n"},
    };
    for (const Case &c : runs) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), csv.begin(), csv.end());
        const Ran ran = host(args);
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, whole.out);
        EXPECT_EQ(summary_of(ran.err).packets, 46u) << ran.err;
    }
    // Alone, the merged file reads no packet and fails the run too.
    const Ran alone = host({"-r", merged, "--format", "none"});
    EXPECT_EQ(alone.status, 1) << alone.err;
    EXPECT_EQ(summary_of(alone.err).packets, 0u) << alone.err;
}

// A capture file is closed at its end: a folder of more files than the
// limit of open files (soft and hard) is read whole.
TEST_F(CommandLine, AFolderOfManyFilesIsReadWhole) {
    if (!tool_test::have("prlimit")) GTEST_SKIP() << "no prlimit to lower the limit of open files";
    TempDir dir;
    constexpr int kFiles = 100;
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(first_half(), dir.path / ("part" + std::to_string(i) + ".pcap"));
    const Ran ran = host({"prlimit", "--nofile=40:40", ZEMBRAT_HOST, "-r", dir.path.string(), "--format", "none",
                          "--no-process"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(summary_of(ran.err).packets, 20u * kFiles) << ran.err;
}

// A stop from outside right after a file's end (here in the reader's wait
// after its SIGQUIT, which --eof-wait keeps) ends the run: the next file is
// not started, and the status is the signal's.
TEST_F(CommandLine, AStopBetweenTwoFilesEndsTheRun) {
    TempDir dir;
    const std::string out = (dir.path / "out").string(), err = (dir.path / "err").string();
    setenv("ZEMBRAT_TRACE_SLEEP", "1", 1);
    tool_test::Process run;
    ASSERT_TRUE(run.start({ZEMBRAT_HOST, "-r", first_half(), "-r", second_half(), "--eof-wait", "--format", "csv",
                           "--no-process"},
                          out, err));
    unsetenv("ZEMBRAT_TRACE_SLEEP");
    // The second wait of the first file's end is the one after its SIGQUIT.
    auto waits = [&] {
        const std::string text = tool_test::read_file(err);
        size_t n = 0;
        for (size_t at = 0; (at = text.find("zembrat-host: sleep 5 s\n", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (waits() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(waits(), 2u) << tool_test::read_file(err);
    kill(run.pid, SIGINT);
    ASSERT_TRUE(run.wait(20s));
    const std::string text = tool_test::read_file(err);
    EXPECT_EQ(run.status, 128 + SIGINT) << text;
    EXPECT_EQ(summary_of(text).packets, 20u) << text;
}

}  // namespace
