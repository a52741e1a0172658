// capture_input_plugin on a live interface: a veth pair in a network
// namespace of its own, made by a child process, so the machine's own
// interfaces are never touched. Needs root (CAP_NET_ADMIN) and `ip`. Then
// both libpcap readers on a namespace's own loopback, through the plug-in
// and through the command-line host: bursts, silence, Ctrl-C and drops.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <sys/wait.h>
#include <algorithm>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "host/services/flow_record.h"
#include "host/services/packet_parser.h"
#include "plugin_api/plugin_api.h"
#include "tests/live_loopback.h"
#include "tools/packet_builder.h"

using namespace pb;

namespace {

struct Report {
    char skip[200];  // non-empty: why the case could not run
    char error[300];
    uint64_t key;
    uint64_t expect_key;
    uint32_t packets;
    uint32_t length;
};

bool write_file(const char *path, const char *text) {
    FILE *f = std::fopen(path, "w");
    if (!f) return false;
    bool ok = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// In the child: everything from the namespace to the read.
Report run_in_namespace() {
    Report r{};
    if (unshare(CLONE_NEWNET) != 0) {
        std::snprintf(r.skip, sizeof r.skip, "cannot make a network namespace (%s): needs root",
                      std::strerror(errno));
        return r;
    }
    // No IPv6 on the pair: no router solicitations racing the test frame.
    write_file("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
    write_file("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
    if (std::system("ip link add zt0 type veth peer name zt1 >/dev/null 2>&1 && "
                    "ip link set zt0 up && ip link set zt1 up") != 0) {
        std::snprintf(r.skip, sizeof r.skip, "cannot make a veth pair with ip(8)");
        return r;
    }
    void *h = dlopen(CAPTURE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    auto init = h ? reinterpret_cast<plugin_input_init_fn>(dlsym(h, "plugin_input_init")) : nullptr;
    auto get_flow = h ? reinterpret_cast<plugin_input_get_flow_fn>(dlsym(h, "plugin_input_get_flow")) : nullptr;
    if (!init || !get_flow) {
        std::snprintf(r.error, sizeof r.error, "cannot load the plug-in");
        return r;
    }
    char params[] = "dev=zt1";
    void *ctx = init(params, nullptr, nullptr, 0);
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t *out = pcap_open_live("zt0", 65535, 0, 100, errbuf);
    if (!ctx || !out) {
        std::snprintf(r.error, sizeof r.error, "cannot open the pair: %s", ctx ? errbuf : "plug-in init");
        return r;
    }
    // 1514 bytes on the wire: a full 1500-byte IPv4 packet.
    Bytes frame = eth(0x0800) + ipv4(ip4("10.9.0.1"), ip4("10.9.0.2"), 17, udp(4000, 4001, filler(1472)));
    uint8_t scratch[host::kBaseSize] = {};
    r.expect_key = record_process_packet(frame.data(), uint32_t(frame.size()), scratch);
    // The frame is sent again and again: the pair may take a moment to pass
    // frames once it is up.
    pid_t injector = fork();
    if (injector == 0) {
        for (int i = 0; i < 2000; ++i) {
            pcap_inject(out, frame.data(), frame.size());
            usleep(5000);
        }
        _exit(0);
    }
    alarm(10);  // ends a hang
    for (int i = 0; i < 64; ++i) {  // anything else that shows up is skipped
        uint8_t record[host::kBaseSize] = {};
        r.key = get_flow(ctx, record);
        r.packets = host::record_field<uint32_t>(record, FR_PACKETS);
        r.length = host::last_packet_length();
        if (r.key == r.expect_key) break;
    }
    if (injector > 0) {
        kill(injector, SIGKILL);
        waitpid(injector, nullptr, 0);
    }
    return r;
}

TEST(CaptureLive, LongFrameArrivesCutTo1500) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        Report r = run_in_namespace();
        ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    Report r{};
    ssize_t n = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status)
                                   << " (no frame within 10 s?)";
    ASSERT_EQ(n, ssize_t(sizeof r));
    if (r.skip[0]) GTEST_SKIP() << r.skip;
    ASSERT_EQ(r.error[0], '\0') << r.error;
    EXPECT_NE(r.expect_key, 0u);
    EXPECT_EQ(r.key, r.expect_key);
    EXPECT_EQ(r.packets, 1u);
    EXPECT_EQ(r.length, 1500u) << "the host gets the captured length, not the wire length";
}

using live_loopback::Checks;

// A few datagrams, then silence: each is read without waiting for more
// traffic, and a read with nothing to deliver returns 0 with no packet; on
// `lo`, and on `any`, which delivers Linux cooked frames.
TEST(CaptureLive, LoopbackBurstThenSilence) {
    for (const char *device : {"dev=lo", "dev=any"}) {
        SCOPED_TRACE(device);
        live_loopback::Outcome out = live_loopback::run([device](Checks &check) {
            void *h = dlopen(CAPTURE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
            auto init = h ? reinterpret_cast<plugin_input_init_fn>(dlsym(h, "plugin_input_init")) : nullptr;
            auto get_flow =
                h ? reinterpret_cast<plugin_input_get_flow_fn>(dlsym(h, "plugin_input_get_flow")) : nullptr;
            if (!init || !get_flow) return check.expect(false, "cannot load the plug-in");

            std::string params = device;
            void *ctx = init(params.data(), nullptr, nullptr, 0);
            if (!ctx) return check.expect(false, std::string("cannot open ") + device);
            live_loopback::Receiver receiver;
            check.expect(live_loopback::send_burst(receiver.port, 5) == 5, "burst not sent");
            int ours = 0, empty = 0;
            while (empty < 3) {  // lo also shows the datagrams' way in, once each
                uint8_t record[host::kBaseSize] = {};
                const uint64_t key = get_flow(ctx, record);
                if (host::record_field<uint32_t>(record, FR_PACKETS) != 1) {
                    check.expect(key == 0, "an empty read returned " + std::to_string(key));
                    ++empty;
                } else if (host::record_field<uint16_t>(record, FR_DST_PORT) == receiver.port) {
                    check.expect(key >= 2, "a datagram was not taken");
                    ++ours;
                }
            }
            check.expect(ours == 5, std::to_string(ours) + " of 5 datagrams read before the silence");
        });
        if (!out.skip.empty()) GTEST_SKIP() << out.skip;
        EXPECT_EQ(out.failures, "");
    }
}

// The packets of the UDP flow to `port` in the host's CSV output at
// `path`, "" while it is not there.
std::string udp_flow_packets(const std::string &path, uint16_t port) {
    // Columns are found by the names of the CSV header.
    std::string packets;
    std::istringstream csv(live_loopback::read_file(path));
    std::vector<std::string> header;
    auto column = [&](const char *name) {
        return size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    for (std::string line; std::getline(csv, line);) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
        if (header.empty()) {
            header = cells;
            continue;
        }
        const size_t dst_port = column("dst_port"), protocol = column("protocol"), n = column("packets");
        if (std::max({dst_port, protocol, n}) < cells.size() && cells[dst_port] == std::to_string(port) &&
            cells[protocol] == "17")
            packets = cells[n];
    }
    return packets;
}

// Both libpcap live readers on the loopback.
struct LiveReader {
    const char *plugin;
    const char *params;
};
const LiveReader kLiveReaders[] = {{CAPTURE_PLUGIN_PATH, "dev=lo"},
                                   {TUNNEL_PLUGIN_PATH, "pcap_if=lo"},
                                   {CAPTURE_PLUGIN_PATH, "dev=any"},
                                   {TUNNEL_PLUGIN_PATH, "pcap_if=any"}};

// Ctrl-C on a quiet live link: the host ends within about a second (it read
// without end before) and exports the flow of the burst.
TEST(CaptureLive, HostEndsOnCtrlCWithTheFlow) {
    for (const LiveReader &c : kLiveReaders) {
        SCOPED_TRACE(c.params);
        live_loopback::Outcome out = live_loopback::run([&c](Checks &check) {
            const std::string out_path = ::testing::TempDir() + "live-host-" + std::to_string(getpid());
            const std::string err_path = out_path + ".err";
            pid_t host = live_loopback::spawn({ZEMBRAT_HOST, "--input", c.plugin, "--input-params",
                                               c.params, "--format", "csv", "--no-process"},
                                              out_path, err_path);
            if (host < 0) return check.expect(false, "cannot start the host");
            check.expect(live_loopback::wait_for_capture(), "the host did not start capturing");
            live_loopback::Receiver receiver;
            live_loopback::send_burst(receiver.port, 3);
            usleep(300000);
            const auto signalled = std::chrono::steady_clock::now();
            kill(host, SIGINT);
            const int status = live_loopback::wait_exit(host, std::chrono::seconds(5));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - signalled);
            // A run stopped from outside says so in its status: 128 + the signal.
            check.expect(status == 128 + SIGINT, "exit status " + std::to_string(status) + "; stderr: " +
                                          live_loopback::read_file(err_path));
            check.expect(took < std::chrono::seconds(2),
                         "ended " + std::to_string(took.count()) + " ms after SIGINT");
            check.expect(udp_flow_packets(out_path, receiver.port) == "3", "no flow of 3 packets to port " + std::to_string(receiver.port) +
                                    " in:\n" + live_loopback::read_file(out_path));
            unlink(out_path.c_str());
            unlink(err_path.c_str());
        });
        if (!out.skip.empty()) GTEST_SKIP() << out.skip;
        EXPECT_EQ(out.failures, "");
    }
}

// The interface the host reads goes away (ip link del) while the host runs:
// the reader says so once, naming the interface, and the input ends as a
// capture file ends, so the host exports the flow it had and exits by
// itself within 5 s, with status 1 (a live input that ended has lost
// packets it will never read).
TEST(CaptureLive, HostEndsWhenTheInterfaceDisappears) {
    const struct {
        const char *plugin, *params, *said;
    } cases[] = {{CAPTURE_PLUGIN_PATH, "dev=vy", "input-pcap: vy: The interface disappeared\n"},
                 {TUNNEL_PLUGIN_PATH, "pcap_if=vy", "IP6TUN: vy: The interface disappeared\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params);
        live_loopback::Outcome out = live_loopback::run([&c](Checks &check) {
            write_file("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
            if (std::system("ip link add vy type veth peer name vz >/dev/null 2>&1 && "
                            "ip link set vy up && ip link set vz up") != 0)
                return check.expect(false, "cannot make a veth pair with ip(8)");
            const std::string out_path = ::testing::TempDir() + "live-gone-" + std::to_string(getpid());
            const std::string err_path = out_path + ".err";
            pid_t host = live_loopback::spawn({ZEMBRAT_HOST, "--input", c.plugin, "--input-params",
                                               c.params, "--format", "csv", "--no-process"},
                                              out_path, err_path);
            if (host < 0) return check.expect(false, "cannot start the host");
            check.expect(live_loopback::wait_for_capture(), "the host did not start capturing");
            usleep(200000);  // the capture's ring is set up after the socket runs
            char errbuf[PCAP_ERRBUF_SIZE];
            pcap_t *peer = pcap_open_live("vz", 65535, 0, 100, errbuf);
            if (peer == nullptr) return check.expect(false, std::string("cannot open vz: ") + errbuf);
            const Bytes frame =
                eth(0x0800) + ipv4(ip4("10.9.0.1"), ip4("10.9.0.2"), 17, udp(4000, 4001, filler(20)));
            for (int i = 0; i < 3; ++i) pcap_inject(peer, frame.data(), frame.size());
            usleep(300000);
            pcap_close(peer);
            const auto deleted = std::chrono::steady_clock::now();
            check.expect(std::system("ip link del vy") == 0, "ip link del vy failed");
            const int status = live_loopback::wait_exit(host, std::chrono::seconds(5));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - deleted);
            const std::string err = live_loopback::read_file(err_path);
            check.expect(status == 1, "exit status " + std::to_string(status) + " (-1: still running "
                                      "5 s after the interface went); stderr: " + err);
            const size_t said = err.find(c.said);
            check.expect(said != std::string::npos && err.find(c.said, said + 1) == std::string::npos,
                         "the reason, once: " + err);
            check.expect(err.find("packets read: ") != std::string::npos, "no summary: " + err);
            check.expect(udp_flow_packets(out_path, 4001) == "3",
                         "no flow of 3 packets in:\n" + live_loopback::read_file(out_path));
            std::printf("%s: the host ended %lld ms after the interface went\n", c.params,
                        static_cast<long long>(took.count()));
            std::fflush(stdout);  // the child ends with _exit
            unlink(out_path.c_str());
            unlink(err_path.c_str());
        });
        if (!out.skip.empty()) GTEST_SKIP() << out.skip;
        EXPECT_EQ(out.failures, "");
    }
}

// The host stopped during a larger burst: at the end the plug-in writes the
// kernel's counts, and what the host read and what was dropped fit in what
// was received.
TEST(CaptureLive, DropsWrittenAtTheEnd) {
    live_loopback::Outcome out = live_loopback::run([](Checks &check) {
        const std::string out_path = ::testing::TempDir() + "live-drops-" + std::to_string(getpid());
        const std::string err_path = out_path + ".err";
        pid_t host = live_loopback::spawn({ZEMBRAT_HOST, "--input", CAPTURE_PLUGIN_PATH,
                                           "--input-params", "dev=lo", "--format", "none"},
                                          out_path, err_path);
        if (host < 0) return check.expect(false, "cannot start the host");
        check.expect(live_loopback::wait_for_capture(), "the host did not start capturing");
        kill(host, SIGSTOP);
        live_loopback::Receiver receiver;
        live_loopback::send_burst(receiver.port, 100000);
        kill(host, SIGCONT);
        usleep(500000);
        kill(host, SIGINT);
        check.expect(live_loopback::wait_exit(host, std::chrono::seconds(5)) == 128 + SIGINT,
                     "host failed");
        const std::string err = live_loopback::read_file(err_path);
        unsigned long long read = 0, received = 0, dropped = 0, by_interface = 0;
        const size_t summary = err.find("packets read: ");
        const size_t counts = err.find("input-pcap: lo: ");
        check.expect(summary != std::string::npos &&
                         std::sscanf(err.c_str() + summary, "packets read: %llu", &read) == 1,
                     "no summary in: " + err);
        check.expect(counts != std::string::npos &&
                         std::sscanf(err.c_str() + counts,
                                     "input-pcap: lo: %llu packets received, %llu dropped by the "
                                     "kernel, %llu dropped by the interface\n",
                                     &received, &dropped, &by_interface) == 3,
                     "no drop counts in: " + err);
        check.expect(dropped > 0, "nothing dropped: " + err);
        check.expect(read + dropped <= received, "counts do not add up: " + err);
        unlink(out_path.c_str());
        unlink(err_path.c_str());
    });
    if (!out.skip.empty()) GTEST_SKIP() << out.skip;
    EXPECT_EQ(out.failures, "");
}

// A burst, then nothing more on the link: the host prints the flow on its
// 1 s inactive timeout (the clock moves on by the wall clock while the
// input has no packet), without a further packet and without a stop.
TEST(CaptureLive, QuietLinkFlowLeavesOnItsInactiveTimeout) {
    for (const LiveReader &c : kLiveReaders) {
        SCOPED_TRACE(c.params);
        live_loopback::Outcome out = live_loopback::run([&c](Checks &check) {
            const std::string out_path = ::testing::TempDir() + "live-quiet-" + std::to_string(getpid());
            const std::string err_path = out_path + ".err";
            pid_t host = live_loopback::spawn({ZEMBRAT_HOST, "--input", c.plugin, "--input-params",
                                               c.params, "--format", "csv", "--no-process",
                                               "--inactive-timeout", "1"},
                                              out_path, err_path);
            if (host < 0) return check.expect(false, "cannot start the host");
            check.expect(live_loopback::wait_for_capture(), "the host did not start capturing");
            usleep(200000);  // the capture's ring is set up after the socket runs
            live_loopback::Receiver receiver;
            live_loopback::send_burst(receiver.port, 5);
            const auto silent = std::chrono::steady_clock::now();
            std::string packets;
            while (packets.empty() && std::chrono::steady_clock::now() - silent < std::chrono::seconds(10)) {
                usleep(10000);
                packets = udp_flow_packets(out_path, receiver.port);
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - silent);
            check.expect(packets == "5", "the flow of the burst, printed with " + packets + " packets");
            // 1 s of timeout, checked once a second, and a 100 ms read.
            check.expect(took < std::chrono::milliseconds(3000),
                         "printed " + std::to_string(took.count()) + " ms after the burst");
            std::printf("%s: the flow printed %lld ms after the burst\n", c.params,
                        static_cast<long long>(took.count()));
            std::fflush(stdout);  // the child ends with _exit
            kill(host, SIGINT);
            check.expect(live_loopback::wait_exit(host, std::chrono::seconds(5)) == 128 + SIGINT,
                         "stderr: " + live_loopback::read_file(err_path));
            unlink(out_path.c_str());
            unlink(err_path.c_str());
        });
        if (!out.skip.empty()) GTEST_SKIP() << out.skip;
        EXPECT_EQ(out.failures, "");
    }
}

}  // namespace
