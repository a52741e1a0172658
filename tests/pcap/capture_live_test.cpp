// capture_input_plugin on a live interface: a veth pair in a network
// namespace of its own, made by a child process, so the machine's own
// interfaces are never touched. Needs root (CAP_NET_ADMIN) and `ip`.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/flow_record.h"
#include "host/packet_parser.h"
#include "plugin_api/plugin_api.h"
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
    // With a read time-out of 0, libpcap hands over a ring block only once
    // it is full, so the frame is sent again and again until one is read.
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

}  // namespace
