// The host's own `sleep`. File readers wait 5 s before and after raising
// SIGQUIT at the end of their input; plug-ins bind `sleep` to this
// executable first, so --no-eof-wait can make those waits return at once.
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "host/eof_sleep.h"
#include "plugin_api/plugin_api.h"

namespace host {
bool g_skip_sleep = false;
}

extern "C" ZEMBRAT_EXPORT unsigned int sleep(unsigned int seconds) {
    if (host::g_skip_sleep) return 0;
    timespec left{static_cast<time_t>(seconds), 0};
    // A signal (the SIGQUIT itself, Ctrl-C) ends the wait early, as it does
    // for the C library's sleep; the unslept seconds are returned.
    if (nanosleep(&left, &left) == 0) return 0;
    return static_cast<unsigned int>(left.tv_sec + (left.tv_nsec > 0 ? 1 : 0));
}
