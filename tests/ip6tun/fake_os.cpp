// Stand-ins for the C library's sleep and raise: they record the call and
// return at once. A signal other than SIGQUIT is still delivered, so a real
// abort keeps working.
#include <signal.h>
#include <unistd.h>

#include "input_fixture.h"

namespace input_test {
std::vector<std::string> &os_calls() {
    static std::vector<std::string> calls;
    return calls;
}
}  // namespace input_test

extern "C" unsigned int sleep(unsigned int seconds) noexcept {
    input_test::os_calls().push_back("sleep " + std::to_string(seconds));
    return 0;
}

extern "C" int raise(int signal_number) noexcept {
    if (signal_number != SIGQUIT) return kill(getpid(), signal_number);
    input_test::os_calls().push_back("raise " + std::to_string(signal_number));
    return 0;
}
