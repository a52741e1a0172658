// The command-line host on a live interface: the loopback of a network
// namespace of this test's own, so the only packets on it are the test's.
// A short burst, then silence: the flow goes out on its inactive timeout
// with no further packet, and Ctrl-C ends the run at once with the flows
// read. With the host stopped during a large burst, the capture reports
// the kernel's drops. Both libpcap live readers: the capture plug-in
// (dev=lo) and the tunnel plug-in (pcap_if=lo). Needs root.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <regex>

#include "tests/ipfix/tool_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Moves this test process into a network namespace of its own with its
// loopback up; why not, or "".
std::string own_loopback() {
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace (") + std::strerror(errno) +
               "): live capture needs root";
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
              (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) close(fd);
    return up ? "" : "cannot bring up the namespace's loopback";
}

// Packet sockets of this namespace bound to an interface and running: the
// host's capture, once it has started.
size_t capturing_sockets() {
    std::istringstream in(tool_test::read_file("/proc/net/packet"));
    std::string line;
    std::getline(in, line);  // sk RefCnt Type Proto Iface R Rmem User Inode
    size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::string sk, refs, type, proto, iface, running;
        if (cells >> sk >> refs >> type >> proto >> iface >> running && iface != "0" && running == "1") ++n;
    }
    return n;
}

// `count` datagrams from a new socket to 127.0.0.1:port; its source port.
uint16_t burst(uint16_t port, int count) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char payload[32] = "zembrat live test";
    for (int i = 0; i < count; ++i)
        sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    sockaddr_in me{};
    socklen_t length = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr *>(&me), &length);
    close(fd);
    return ntohs(me.sin_port);
}

// Packets of the CSV flow from src_port to dst_port; 0 when not printed.
unsigned flow_packets(const std::string &csv, uint16_t src_port, uint16_t dst_port) {
    for (auto &row : tool_test::csv_rows(csv))
        if (row["src_port"] == std::to_string(src_port) && row["dst_port"] == std::to_string(dst_port))
            return unsigned(std::stoul(row["packets"]));
    return 0;
}

struct Input {
    const char *name;
    const char *library;
    const char *params;
    const char *drop_prefix;  // how the plug-in's drop count begins
};
const Input kInputs[] = {
    {"capture plug-in", ZEMBRAT_CAPTURE_PLUGIN, "dev=lo", "input-pcap: lo: "},
    {"tunnel plug-in", ZEMBRAT_IP6TUN, "pcap_if=lo", "IP6TUN: lo: "},
};

class LiveLink : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = own_loopback();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    // The host on the loopback, started and capturing.
    bool start(tool_test::Process &host, const Input &in, const tool_test::TempDir &dir) {
        out = (dir.path / "out").string();
        err = (dir.path / "err").string();
        const size_t before = capturing_sockets();
        if (!host.start({ZEMBRAT_HOST, "--input", in.library, "--input-params", in.params, "--format",
                         "csv", "--inactive-timeout", "1"},
                        out, err))
            return false;
        if (!wait_for([&] { return capturing_sockets() > before; }, 10s)) return false;
        // libpcap binds the socket before it sets up its ring.
        std::this_thread::sleep_for(300ms);
        return true;
    }
    std::string out, err;
};

// A burst of five datagrams, then nothing: the flow is printed within its
// 1 s inactive timeout plus the once-a-second check, with no further packet.
// Then three more, and SIGINT soon after: the run ends within about a
// second with that flow too, and the summary counts every packet.
TEST_F(LiveLink, QuietLinkExportsOnTimeoutAndStopsAtOnce) {
    for (const Input &in : kInputs) {
        SCOPED_TRACE(in.name);
        tool_test::TempDir dir;
        tool_test::UdpReceiver receiver;  // so no port unreachable comes back
        ASSERT_TRUE(receiver.ok());
        tool_test::Process host;
        ASSERT_TRUE(start(host, in, dir)) << tool_test::read_file(err);

        const uint16_t first = burst(receiver.port, 5);
        const auto silent = Clock::now();
        EXPECT_TRUE(wait_for([&] { return flow_packets(tool_test::read_file(out), first, receiver.port) != 0; },
                             10s))
            << tool_test::read_file(out) << tool_test::read_file(err);
        const double exported_after = seconds_since(silent);
        EXPECT_EQ(flow_packets(tool_test::read_file(out), first, receiver.port), 5u);
        EXPECT_LT(exported_after, 3.0) << "1 s inactive timeout, checked once a second";

        const uint16_t second = burst(receiver.port, 3);
        std::this_thread::sleep_for(300ms);  // read, not yet timed out
        const auto stopped = Clock::now();
        kill(host.pid, SIGINT);
        ASSERT_TRUE(host.wait(10s)) << "Ctrl-C did not end the run";
        const double ended_after = seconds_since(stopped);
        const std::string text = tool_test::read_file(out), stderr_text = tool_test::read_file(err);
        EXPECT_EQ(host.status, 128 + SIGINT) << stderr_text;
        EXPECT_LT(ended_after, 2.0);
        EXPECT_EQ(flow_packets(text, second, receiver.port), 3u) << text;
        EXPECT_EQ(tool_test::csv_rows(text).size(), 2u) << text;
        EXPECT_NE(stderr_text.find("packets read: 8, flows: 2, in flows: 8, not taken: 0"), std::string::npos)
            << stderr_text;
        std::printf("%s: flow out %.2f s after the burst; Ctrl-C ended the run in %.2f s\n", in.name,
                    exported_after, ended_after);
    }
}

// The host stopped (SIGSTOP) while 100000 datagrams go by: the capture's
// ring overflows, and the plug-in writes the kernel's counts at the end.
TEST_F(LiveLink, DropsAreReportedAtTheEnd) {
    for (const Input &in : kInputs) {
        SCOPED_TRACE(in.name);
        tool_test::TempDir dir;
        tool_test::UdpReceiver receiver;
        ASSERT_TRUE(receiver.ok());
        tool_test::Process host;
        ASSERT_TRUE(start(host, in, dir)) << tool_test::read_file(err);
        kill(host.pid, SIGSTOP);
        for (int i = 0; i < 100; ++i) burst(receiver.port, 1000);
        kill(host.pid, SIGCONT);
        std::this_thread::sleep_for(500ms);
        kill(host.pid, SIGINT);
        ASSERT_TRUE(host.wait(30s));
        const std::string stderr_text = tool_test::read_file(err);
        EXPECT_EQ(host.status, 128 + SIGINT) << stderr_text;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stderr_text, m, std::regex(std::string(in.drop_prefix) +
            R"((\d+) packets received, (\d+) dropped by the kernel, (\d+) dropped by the interface)")))
            << stderr_text;
        EXPECT_GT(std::stoull(m[2]), 0u);
        std::printf("%s: %s\n", in.name, m[0].str().c_str());
    }
}

}  // namespace
