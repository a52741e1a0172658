// Counting allocator of the benchmark host: malloc and friends are defined
// in the executable (which the plug-ins' libraries bind to first) and
// forward to the C library's own entry points. Counting is off until a
// driver sets `bench_alloc_counter`.
#pragma once

#include <cstdint>

namespace bench {
// Allocations (malloc, calloc, realloc, aligned forms; operator new goes
// through malloc) are added here while it is non-null.
extern uint64_t *volatile bench_alloc_counter;
}  // namespace bench
