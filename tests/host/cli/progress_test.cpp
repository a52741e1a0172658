// The progress line of the command-line host, seen as a person sees it: the
// host reads a capture that arrives slowly through a pipe, with its standard
// error on a pseudo-terminal, with --quiet, or on a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/packet_builder.h"

using pb::operator+;
namespace fs = std::filesystem;

namespace {

constexpr int kPackets = 30;
constexpr auto kGap = std::chrono::milliseconds(50);  // 1.5 s in all

// Writes a capture into the pipe, one packet every kGap, all of one flow.
void trickle(const std::string &fifo) {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    auto put = [&](const void *p, size_t n) { return write(fd, p, n) == ssize_t(n); };
    const uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};  // classic, Ethernet
    put(header, sizeof header);
    for (int i = 0; i < kPackets; ++i) {
        pb::Bytes frame = pb::eth(0x0800) + pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("192.0.2.2"), 17,
                                                     pb::udp(1000, 2000, pb::filler(16)));
        const uint32_t record[4] = {uint32_t(1700000000 + i), 0, uint32_t(frame.size()),
                                    uint32_t(frame.size())};
        if (!put(record, sizeof record) || !put(frame.data(), frame.size())) break;
        std::this_thread::sleep_for(kGap);
    }
    close(fd);
}

struct HostRun {
    std::string err;  // what reached standard error
    double seconds = 0;
    int status = -1;
};

HostRun run_host(const fs::path &dir, bool on_terminal, bool quiet) {
    HostRun r;
    const std::string fifo = (dir / "capture.pipe").string();
    const std::string out = (dir / "out.csv").string(), err = (dir / "err.txt").string();
    fs::remove(fifo);
    if (mkfifo(fifo.c_str(), 0600) != 0) return r;
    std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                  "file=" + fifo, "--no-eof-wait", "--format", "csv"};
    if (quiet) args.push_back("--quiet");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    int master = -1;
    pid_t pid = on_terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid < 0) return r;
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        if (!on_terminal) {
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::thread writer(trickle, fifo);
    if (on_terminal) {
        // Read the terminal until the host has gone (EIO), 20 s at most.
        auto end = start + std::chrono::seconds(20);
        pollfd p{master, POLLIN, 0};
        while (std::chrono::steady_clock::now() < end && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            r.err.append(buf, size_t(n));
        }
    }
    writer.join();
    int st = 0;
    for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (master >= 0) close(master);
    if (!on_terminal) {
        std::ifstream in(err);
        std::stringstream s;
        s << in.rdbuf();
        r.err = s.str();
    }
    return r;
}

TEST(HostProgress, OnATerminalOnlyAndClearedAtTheEnd) {
    fs::path dir = fs::temp_directory_path() / ("host-progress-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string summary = "packets read: 30, flows: 1, in flows: 30, not taken: 0 (not read as IPv4 or IPv6)";
    const std::string clear = "\r\033[K";

    HostRun shown = run_host(dir, true, false);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Lines drawn in place: each begins with the clear sequence.
    std::vector<std::string> lines;
    for (size_t at = shown.err.find(clear); at != std::string::npos;) {
        size_t next = shown.err.find(clear, at + clear.size());
        lines.push_back(shown.err.substr(at + clear.size(),
                                         (next == std::string::npos ? shown.err.size() : next) - at -
                                             clear.size()));
        at = next;
    }
    ASSERT_GE(lines.size(), 2u) << "no progress line drawn: " << shown.err;
    // The last clear removes the line; only the summary follows it (the
    // terminal turns "\n" into "\r\n").
    EXPECT_EQ(lines.back(), summary + "\r\n");
    lines.pop_back();
    unsigned long previous = 0;
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        unsigned long packets = 0, flows = 0, exported = 0, rate = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "zembrat-host: %lu packets, %lu flows, %lu exported, %lu packets/s",
                              &packets, &flows, &exported, &rate),
                  4);
        EXPECT_LE(packets, 30u);
        EXPECT_GE(packets, previous);
        EXPECT_LE(flows, 1u);
        EXPECT_EQ(exported, 0u);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        previous = packets;
    }
    EXPECT_GT(previous, 0u);
    // First drawn after half a second, then at most four times a second.
    EXPECT_LE(double(lines.size()), (shown.seconds - 0.5) / 0.25 + 1) << shown.seconds << " s";

    HostRun quiet = run_host(dir, true, true);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    HostRun to_file = run_host(dir, false, false);
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.err, summary + "\n");
    fs::remove_all(dir);
}

}  // namespace
