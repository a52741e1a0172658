#pragma once

namespace host {
// When set, the exported `sleep` returns at once (--no-eof-wait).
extern bool g_skip_sleep;
}
