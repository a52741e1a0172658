// The default table on a terminal, seen as a person sees it: the host's
// standard output on a pseudo-terminal of a given size fits its width, with
// columns left out in the documented order; COLUMNS counts only when the
// terminal reports no size; piped output keeps every column whatever
// COLUMNS says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_fixture.h"

namespace {

using tool_test::Ran;
using tool_test::run_program;
using tool_test::TempDir;

std::vector<std::string> demo_args(bool countries) {
    std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params",
                                  std::string("pcap_file=") + ZEMBRAT_DEMO_SAMPLE, "--quiet"};
    if (!countries) args.push_back("--no-process");
    return args;
}

struct TerminalRun {
    int status = -1;
    std::string out;  // what the terminal showed, "\r\n" back to "\n"
};

// Runs the host with standard output on a pseudo-terminal of `columns`
// (0: one that reports no size) and standard error on /dev/null;
// `columns_env` is COLUMNS for the host, unset when nullopt.
TerminalRun run_on_terminal(const std::vector<std::string> &args, unsigned short columns,
                            const std::optional<std::string> &columns_env = std::nullopt) {
    TerminalRun r;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return r;
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        close(master);
        dup2(slave, STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (columns_env) setenv("COLUMNS", columns_env->c_str(), 1);
        else unsetenv("COLUMNS");
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    // Until the host has gone (EIO once the last writer closed), 20 s at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{master, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    for (size_t at; (at = r.out.find("\r\n")) != std::string::npos;) r.out.erase(at, 1);
    return r;
}

// The table's lines, up to the blank line before the summary.
std::vector<std::string> table_lines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
    return lines;
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

using Words = std::vector<std::string>;

TEST(TerminalTable, FitsTheTerminalInTheDocumentedOrder) {
    struct Case {
        unsigned short columns;
        Words header;
        const char *first_start;  // the start of the first flow
    };
    const std::vector<Case> cases{
        {80, {"start", "outer", "src", "->", "outer", "dst", "pkts", "tunnel"}, "22:13:20.001Z"},
        {120, {"start", "proto", "outer", "src", "->", "outer", "dst", "pkts", "bytes", "tunnel"},
         "2023-11-14T22:13:20.001Z"},
        {160, {"start", "proto", "outer", "src", "->", "outer", "dst", "pkts", "bytes", "tunnel", "inner", "src",
               "->", "inner", "dst"},
         "2023-11-14T22:13:20.001Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.columns);
        const TerminalRun run = run_on_terminal(demo_args(false), c.columns);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::vector<std::string> lines = table_lines(run.out);
        ASSERT_EQ(lines.size(), 20u) << run.out;  // the header and the demo's 19 flows
        EXPECT_EQ(words(lines[0]), c.header);
        EXPECT_EQ(words(lines[1])[0], c.first_start);
        for (const std::string &line : lines) EXPECT_LE(line.size(), c.columns) << line;
    }

    // Wide enough for all of it: what a pipe gets, byte for byte.
    TempDir dir;
    const Ran piped = run_program(demo_args(false), dir.path);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(run_on_terminal(demo_args(false), 250).out, piped.out);
    // A pipe keeps every column whatever COLUMNS says.
    setenv("COLUMNS", "80", 1);
    const Ran piped_columns = run_program(demo_args(false), dir.path);
    unsetenv("COLUMNS");
    EXPECT_EQ(piped_columns.out, piped.out);
    // COLUMNS when the terminal reports no size, and only then.
    const TerminalRun unsized = run_on_terminal(demo_args(false), 0, "80");
    EXPECT_EQ(words(table_lines(unsized.out)[0]), cases[0].header);
    EXPECT_EQ(run_on_terminal(demo_args(false), 0).out, piped.out) << "no size at all: the full table";
    EXPECT_EQ(words(table_lines(run_on_terminal(demo_args(false), 120, "80").out)[0]), cases[1].header);
}

// With the process kind the country pairs are the first to go: the inner
// ones, then the outer ones.
TEST(TerminalTable, CountriesGoFirst) {
    TempDir dir;
    const Ran piped = run_program(demo_args(true), dir.path);
    if (piped.status != 0) GTEST_SKIP() << "the process kind did not start (no GeoIP databases?)";
    const Words full = words(table_lines(piped.out)[0]);
    ASSERT_EQ(std::vector<std::string>(full.end() - 3, full.end()), (Words{"cc", "in", "cc"}));
    const Words without_inner(full.begin(), full.end() - 2), without_any(full.begin(), full.end() - 3);
    struct Case {
        unsigned short columns;
        const Words &header;
    };
    for (const Case &c : {Case{187, full}, Case{186, without_inner}, Case{178, without_any}}) {
        SCOPED_TRACE(c.columns);
        const TerminalRun run = run_on_terminal(demo_args(true), c.columns);
        ASSERT_EQ(run.status, 0);
        const std::vector<std::string> lines = table_lines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(words(lines[0]), c.header);
        for (const std::string &line : lines) EXPECT_LE(line.size(), c.columns) << line;
    }
}

}  // namespace
