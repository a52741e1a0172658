// The exit status of a run, gathered from every outcome that has one. A
// failure (1: a plug-in that did not shut down cleanly, a sink that failed,
// a summary that could not be written) outranks a stop from outside (128 +
// its signal), which outranks a reader of standard output that went away
// (128 + SIGPIPE, what a tool killed by that signal would give, though the
// host goes on to its end); with none of these the run gives 0.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

namespace host {

class ExitStatus {
public:
    static constexpr int kFailed = 1;
    static constexpr int kReaderGone = 128 + SIGPIPE;

    // One outcome's status; 0 for none.
    void add(int status) {
        if (rank(status) > rank(status_)) status_ = status;
    }
    int status() const { return status_; }

private:
    static int rank(int status) {
        if (status == 0) return 0;
        if (status == kReaderGone) return 1;
        return status > 128 ? 2 : 3;
    }
    int status_ = 0;
};

// Says why the run fails, as the host's own message; the status it gives.
inline int fail(const std::string &text) {
    std::fprintf(stderr, "zembrat-host: %s\n", text.c_str());
    return ExitStatus::kFailed;
}

}  // namespace host
