#pragma once

namespace host {
// When set, the exported `sleep` returns at once: the default, which
// --eof-wait clears.
extern bool g_skip_eof_wait;
}
