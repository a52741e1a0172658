/*
 * Asks the kernel for the window size first and falls back to a strictly checked COLUMNS.
 */
#include "host/cli/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace host {

std::optional<size_t> terminal_columns(int fd) {
    if (isatty(fd) != 1) return std::nullopt;
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size_t(size.ws_col);
    const char *columns = std::getenv("COLUMNS");
    if (columns == nullptr || *columns == 0) return std::nullopt;
    const std::string text(columns);
    // With one to five digits and nothing else, stoul below cannot throw; "80x" and "-1" are
    // refused here.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const size_t n = std::stoul(text);
    return n > 0 ? std::optional<size_t>(n) : std::nullopt;
}

}  // namespace host
