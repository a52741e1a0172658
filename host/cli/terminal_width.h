// How wide the terminal is that the table goes to, so that the default
// table fits it (host/output/table_layout.h).
#pragma once

#include <cstddef>
#include <optional>

namespace host {

// The columns of the terminal on file descriptor `fd`: the kernel's window
// size, or COLUMNS when the terminal reports none (a serial line, a pty
// nobody sized). nullopt when `fd` is no terminal (a pipe, a file: the
// table keeps its full layout whatever COLUMNS says) or neither is known.
std::optional<size_t> terminal_columns(int fd);

}  // namespace host
