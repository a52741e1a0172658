// A one-line progress display on a terminal: packets read, flows in the
// table, flows exported and the packet rate, redrawn in place a few times a
// second by a thread of its own and cleared at the end. The flow meter only
// stores its counters (relaxed atomics: plain stores), so the display costs
// the packet path nothing and goes on while the input waits for packets.
#pragma once

#include "host/meter/progress_counters.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace host {

// The text of one display line (no control characters), e.g.
// "zembrat-host: 1200000 packets, 5300 flows, 800 exported, 350000 packets/s".
std::string progress_line(uint64_t packets, uint64_t flows, uint64_t exported,
                          uint64_t packets_per_second);

class Progress {
public:
    // Draws on file descriptor `fd` (a terminal), first `delay` after the
    // start (short runs show nothing), then every `interval`.
    Progress(int fd, const ProgressCounters &counters,
             std::chrono::milliseconds delay = std::chrono::milliseconds(500),
             std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Ends the thread and clears the line if one was drawn. Idempotent.
    void stop();
    // Writes a line of text (a warning) on the descriptor without mixing it
    // into the display: the display line is cleared first and redrawn later.
    void message(const std::string &text);

    // Whether the host should show progress: `fd` is a terminal and the
    // user did not ask for quiet.
    static bool wanted(int fd, bool quiet);

private:
    void run();
    void draw_locked(const std::string &line);
    void clear_locked();

    int fd_;
    const ProgressCounters &counters_;
    std::chrono::milliseconds delay_, interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;  // a display line is on the terminal now
    std::thread thread_;
};

}  // namespace host
