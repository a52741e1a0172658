/*
 * Puts a tally in front of the C library's allocator: allocating calls add one to the selected
 * counter, then pass their arguments on unchanged. Because the counter pointer is looked up on
 * each call, a driver can switch the tally between counters while the program runs.
 */
#include "bench/alloc_count.h"

#include <cerrno>
#include <cstddef>

#include "plugin_api/plugin_api.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace bench {
uint64_t *volatile bench_alloc_counter = nullptr;
}

namespace {
inline void count() {
    // One read into a local makes the null test and the increment use the same counter.
    if (uint64_t *c = bench::bench_alloc_counter) ++*c;
}
}  // namespace

extern "C" {
ZEMBRAT_EXPORT void *malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
ZEMBRAT_EXPORT void *calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
ZEMBRAT_EXPORT void *realloc(void *p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
ZEMBRAT_EXPORT void free(void *p) { __libc_free(p); }
ZEMBRAT_EXPORT void *memalign(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
ZEMBRAT_EXPORT void *aligned_alloc(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
ZEMBRAT_EXPORT int posix_memalign(void **out, size_t alignment, size_t n) {
    count();
    void *p = __libc_memalign(alignment, n);
    // Failure is reported through the return value, and the caller's pointer keeps its old value.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
