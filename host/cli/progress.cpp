/*
 * Keeps one status line on a descriptor, redrawn by a background thread from counters that other
 * code updates. mutex_ covers stopping_, drawn_ and the terminal writes, so a message and a redraw
 * cannot mix; the _locked functions expect the caller to hold it. The counters are kept by
 * reference and must outlive the thread.
 */
#include "host/cli/progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace host {

namespace {

constexpr const char *kClearLine = "\r\033[K";  // to column 0, erase to the end

void write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;  // a display is not worth retrying
        done += size_t(n);
    }
}

}  // namespace

std::string progress_line(uint64_t packets, uint64_t flows, uint64_t exported,
                          uint64_t packets_per_second) {
    // Four 20-digit numbers and the 53 characters around them make 133, so the text always fits.
    char text[160];
    std::snprintf(text, sizeof text, "zembrat-host: %llu packets, %llu flows, %llu exported, %llu packets/s",
                  static_cast<unsigned long long>(packets), static_cast<unsigned long long>(flows),
                  static_cast<unsigned long long>(exported),
                  static_cast<unsigned long long>(packets_per_second));
    return text;
}

bool Progress::wanted(int fd, bool quiet) { return !quiet && isatty(fd) == 1; }

Progress::Progress(int fd, const ProgressCounters &counters, std::chrono::milliseconds delay,
                   std::chrono::milliseconds interval)
    : fd_(fd), counters_(counters), delay_(delay), interval_(interval) {
    // The display thread takes no signal: a stop signal must reach the main
    // thread, where it ends the read that is waiting for packets.
    sigset_t all, old;
    // A new thread inherits its creator's signal mask, so blocking before the start leaves no
    // moment when the display thread could take a signal.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Progress::~Progress() { stop(); }

void Progress::stop() {
    {
        // Set under the mutex, so run() cannot miss it between testing the flag and going to
        // sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, which run() needs to leave its wait. A second call finds nothing to
    // join.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
}

void Progress::message(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    write_all(fd_, text + "\n");
}

void Progress::clear_locked() {
    if (!drawn_) return;
    write_all(fd_, kClearLine);
    drawn_ = false;
}

void Progress::draw_locked(const std::string &line) {
    std::string shown = line;
    // A line wider than the terminal would wrap, and "\r" would then clear
    // only its last part.
    winsize ws{};
    // On 80 columns a line of 80 or more characters is cut to 79. If the width cannot be read, the
    // line stays whole.
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && shown.size() >= ws.ws_col)
        shown.resize(ws.ws_col - 1);
    write_all(fd_, kClearLine + shown);
    drawn_ = true;
}

void Progress::run() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto next = start + delay_;
    auto last_time = start;
    uint64_t last_packets = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // The wait releases the mutex, which lets message() and stop() in. A timeout returns false
        // and leads to a redraw.
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
        auto now = clock::now();
        uint64_t packets = counters_.packets.load(std::memory_order_relaxed);
        double seconds = std::chrono::duration<double>(now - last_time).count();
        // Rounded to the nearest: 500 packets in 0.3 s show as 1667.
        uint64_t rate = seconds > 0 ? uint64_t(double(packets - last_packets) / seconds + 0.5) : 0;
        draw_locked(progress_line(packets, counters_.flows.load(std::memory_order_relaxed),
                                  counters_.exported.load(std::memory_order_relaxed), rate));
        last_time = now;
        last_packets = packets;
        // Counted from this draw, so a late wake-up is not followed by a burst of redraws.
        next = now + interval_;
    }
}

}  // namespace host
