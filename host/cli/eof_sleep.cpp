// The host's own `sleep`. File readers wait 5 s before and after raising
// SIGQUIT at the end of their input; plug-ins bind `sleep` to this
// executable first, so the host can make those waits return at once, as it
// does unless --eof-wait is given. With ZEMBRAT_TRACE_SLEEP set in the
// environment, every wait that really happens is written to standard error,
// so a test can tell that none did.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "host/cli/eof_sleep.h"
#include "plugin_api/plugin_api.h"

namespace host {
bool g_skip_eof_wait = true;
}

extern "C" ZEMBRAT_EXPORT unsigned int sleep(unsigned int seconds) {
    if (host::g_skip_eof_wait) return 0;
    if (std::getenv("ZEMBRAT_TRACE_SLEEP") != nullptr) std::fprintf(stderr, "zembrat-host: sleep %u s\n", seconds);
    timespec left{static_cast<time_t>(seconds), 0};
    // A signal (the SIGQUIT itself, Ctrl-C) ends the wait early, as it does
    // for the C library's sleep; the unslept seconds are returned.
    if (nanosleep(&left, &left) == 0) return 0;
    return static_cast<unsigned int>(left.tv_sec + (left.tv_nsec > 0 ? 1 : 0));
}
