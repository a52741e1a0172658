/* Preloaded into the command-line host by run.sh, to time its own read loop
 * and count its heap allocations without touching the host: the clock
 * starts at the first pcap_next, stops at the file reader's SIGQUIT (the
 * end-of-input signal; the host runs with --no-eof-wait), and allocations
 * are counted in between. One line goes to standard error at the signal. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

static int counting;
static uint64_t allocations, packets, start_ns;

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ULL + (uint64_t)t.tv_nsec;
}

__attribute__((visibility("default"))) void *malloc(size_t n) {
    allocations += counting;
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void *calloc(size_t n, size_t size) {
    allocations += counting;
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void *realloc(void *p, size_t n) {
    allocations += counting;
    return __libc_realloc(p, n);
}

/* A call into libpcap keeps it a dependency of this library, so it is loaded
 * after it in the global scope, where dlsym(RTLD_NEXT) finds the real
 * pcap_next (the plug-ins' own libpcap is loaded with RTLD_LOCAL). */
__attribute__((constructor)) static void keep_libpcap(void) { (void)pcap_lib_version(); }

typedef const u_char *(*pcap_next_fn)(pcap_t *, struct pcap_pkthdr *);

__attribute__((visibility("default"))) const u_char *pcap_next(pcap_t *p, struct pcap_pkthdr *h) {
    static pcap_next_fn real;
    if (!real) {
        real = (pcap_next_fn)dlsym(RTLD_NEXT, "pcap_next");
        start_ns = now_ns();
        counting = 1;
    }
    const u_char *data = real(p, h);
    packets += data != NULL;
    return data;
}

typedef int (*raise_fn)(int);

__attribute__((visibility("default"))) int raise(int sig) {
    static int reported;
    if (sig == SIGQUIT && !reported) {
        uint64_t ns = now_ns() - start_ns;
        counting = 0;
        reported = 1;
        fprintf(stderr, "CLI_SHIM packets=%llu ns=%llu ns_per_packet=%.2f allocations=%llu\n",
                (unsigned long long)packets, (unsigned long long)ns,
                packets ? (double)ns / (double)packets : 0.0, (unsigned long long)allocations);
    }
    raise_fn real = (raise_fn)dlsym(RTLD_NEXT, "raise");
    return real(sig);
}
