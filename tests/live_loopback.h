// Live capture on a loopback of the test's own: each case runs in a child
// process inside a network namespace of its own, so its traffic never meets
// the machine's (or another test run's) and nothing is sent anywhere else.
// Needs root (CAP_SYS_ADMIN for the namespace); the case is skipped otherwise.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace live_loopback {

// What a case found in its child: failures, one per line ("" when all held).
class Checks {
public:
    void expect(bool ok, const std::string &what) {
        if (!ok) failures += what + "\n";
    }
    std::string failures;
};

struct Outcome {
    std::string skip;      // why the case could not run
    std::string failures;  // what did not hold
};

inline bool loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

// Runs `body` in a child inside a new network namespace with `lo` up; a
// child that hangs is ended after `limit_seconds`.
inline Outcome run(const std::function<void(Checks &)> &body, unsigned limit_seconds = 30) {
    Outcome out;
    int fds[2];
    if (pipe(fds) != 0) {
        out.failures = "pipe failed";
        return out;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        if (unshare(CLONE_NEWNET) != 0) {
            text = "S cannot make a network namespace (" + std::string(std::strerror(errno)) +
                   "): needs root";
        } else if (!loopback_up()) {
            text = "S cannot bring up lo in the namespace";
        } else {
            alarm(limit_seconds);
            Checks checks;
            body(checks);
            text = "F" + checks.failures;
        }
        ssize_t n = write(fds[1], text.data(), text.size());
        _exit(n == ssize_t(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || text.empty())
        out.failures = "the case's child ended without a report (status " + std::to_string(status) + ")";
    else if (text[0] == 'S')
        out.skip = text.substr(2);
    else
        out.failures = text.substr(1);
    return out;
}

// A UDP socket bound to a free port of 127.0.0.1, which takes the datagrams
// (no ICMP replies); its port in host order.
struct Receiver {
    int fd = -1;
    uint16_t port = 0;
    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~Receiver() {
        if (fd >= 0) close(fd);
    }
};

// `count` datagrams of 20 bytes from one socket to 127.0.0.1:port; the
// number sent.
inline int send_burst(uint16_t port, int count) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char payload[20] = {};
    int sent = 0;
    for (int i = 0; i < count; ++i)
        if (sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) > 0)
            ++sent;
    close(fd);
    return sent;
}

// Waits until a capture has started in this namespace: a packet socket
// bound to every protocol (0003) and running (R 1) in /proc/net/packet,
// whose columns are sk, RefCnt, Type, Proto, Iface, R, ... libpcap opens the
// socket well before that. False after five seconds.
inline bool wait_for_capture() {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in("/proc/net/packet");
        std::string sk, refs, type, proto, iface, running, rest;
        std::getline(in, rest);  // the column names
        while (in >> sk >> refs >> type >> proto >> iface >> running && std::getline(in, rest))
            if (proto == "0003" && running == "1") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts a program with its standard output and error in files.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &out,
                   const std::string &err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to `limit` for the process; its exit status, or -1 if it is
// still running (then it is killed) or was ended by a signal.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace live_loopback
