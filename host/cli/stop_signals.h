// The signals that end a run. SIGINT, SIGTERM and SIGHUP (a user, a service
// manager, a closed terminal) and SIGQUIT (raised by the file readers at the
// end of a capture) all set the stop flag: the current read returns, every
// flow is exported and the summary written (with several files, the end of
// one starts the next instead: next_input). A stop from outside after an
// end of file takes its place, so a Ctrl-C between two files ends the run.
// A later stop signal does not cut that short unless the run is still going
// kStopGraceSeconds after the first (a read that never returns): then it
// ends the process at once, saying so on standard error.
#pragma once

#include <atomic>

namespace host {

inline constexpr int kStopGraceSeconds = 5;

// 0 while the run goes on, then the first stop signal's number.
extern std::atomic<int> g_stop_signal;

void install_stop_handlers();

// Ends the run's input as a file reader's SIGQUIT does (-c): the read in
// progress is the last; a stop from outside already there stays.
void end_input();
// After the run's input has ended, before the next one starts: true when
// it ended by its end (SIGQUIT, end_input), and then the flag is cleared
// for the next; false when a stop from outside came, which ends the run.
bool next_input();

// The exit status a run stopped this way ends with: 0 for the end of a
// capture (SIGQUIT) or no signal, 128 + the signal for a stop from outside.
// An end-of-input signal raised in this process after the input reported
// no packet (`input_was_idle`) came from a live input, which a capture file
// never is before its end: the input's interface was lost (its reader has
// said so), and the run fails with status 1.
int stop_exit_status(bool input_was_idle);

}  // namespace host
