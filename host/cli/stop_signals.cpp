#include "host/cli/stop_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace host {

std::atomic<int> g_stop_signal{0};

namespace {

std::atomic<int64_t> g_first_stop_ns{0};
// The first stop signal was raised by this process itself (a reader's
// end of input), not sent from outside.
std::atomic<bool> g_first_stop_raised_here{false};

// Only async-signal-safe calls from here on (clock_gettime, write, _exit).
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void say(const char *text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

extern "C" void on_stop_signal(int sig, siginfo_t *info, void *) {
    const int64_t now = monotonic_ns();
    int none = 0;
    if (g_stop_signal.compare_exchange_strong(none, sig)) {
        g_first_stop_ns.store(now);
        g_first_stop_raised_here.store(info != nullptr && info->si_pid == getpid());
        return;
    }
    if (sig == SIGQUIT) return;  // a file reader's end of input, after a stop from outside
    // A stop from outside once an input has ended: it is the run's stop
    // (the next file is not started), not a second signal.
    int ended = SIGQUIT;
    if (g_stop_signal.compare_exchange_strong(ended, sig)) {
        g_first_stop_ns.store(now);
        return;
    }
    if (now - g_first_stop_ns.load() < int64_t(kStopGraceSeconds) * 1000000000) {
        say("zembrat-host: stopping: every flow is being exported (a stop signal 5 s after the "
            "first ends the run at once)\n");
        return;
    }
    say("zembrat-host: stopped at once by a second signal: flows not yet exported are lost\n");
    _exit(128 + sig);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_sigaction = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
    // Writes of the final output restart after a later signal; waits for
    // packets (poll, nanosleep) return early whatever the flag says.
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

void end_input() {
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, SIGQUIT);
}

bool next_input() {
    int ended = SIGQUIT;
    return g_stop_signal.compare_exchange_strong(ended, 0);
}

int stop_exit_status(bool input_was_idle) {
    int sig = g_stop_signal.load();
    if (sig == SIGQUIT) return input_was_idle && g_first_stop_raised_here.load() ? 1 : 0;
    return sig == 0 ? 0 : 128 + sig;
}

}  // namespace host
