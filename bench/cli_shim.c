/* Preloaded into the command-line host by run.sh, to time its own read loop
 * and count its heap allocations without touching the host: the clock
 * starts at the first pcap_next or pcap_next_ex (the capture-file readers
 * use the latter), stops at the file reader's SIGQUIT (the
 * end-of-input signal; the host runs with --no-eof-wait), and allocations
 * are counted in between. One line goes to standard error at the signal.
 *
 * The card's reads are timed the same way (scaling.sh): a card has no end of
 * input, its szedata_read_next returns null once every subscribed channel is
 * exhausted and the host then polls until it is stopped. So the clock runs
 * from the first read to the first null after a packet; the shim then
 * reports and stops the host with SIGINT, as an operator's Ctrl-C would, so
 * no idle process spins beside the ones still reading. SHIM_START_AT, a
 * CLOCK_MONOTONIC time in ns, holds the first read until then, so that
 * processes started one after another read together. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "sze2/sze2.h"

void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

static int counting;
static uint64_t allocations, packets, start_ns;
/* The capture-file reads, apart: the emulated card reads its channels'
 * files through libpcap too, inside szedata_read_next. */
static uint64_t file_packets, file_start_ns;

static uint64_t clock_ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (uint64_t)t.tv_sec * 1000000000ULL + (uint64_t)t.tv_nsec;
}
static uint64_t now_ns(void) { return clock_ns(CLOCK_MONOTONIC); }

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
 * pcap_next (the plug-ins' own libpcap is loaded with RTLD_LOCAL). The card
 * library is kept the same way, by a reference that is never called. */
static int (*volatile keep_sze2)(struct szedata *) = szedata_close;
__attribute__((constructor)) static void keep_dependencies(void) {
    (void)pcap_lib_version();
    (void)keep_sze2;
}

typedef const u_char *(*pcap_next_fn)(pcap_t *, struct pcap_pkthdr *);

__attribute__((visibility("default"))) const u_char *pcap_next(pcap_t *p, struct pcap_pkthdr *h) {
    static pcap_next_fn real;
    if (!real) {
        real = (pcap_next_fn)dlsym(RTLD_NEXT, "pcap_next");
        if (!file_start_ns) file_start_ns = now_ns();
        counting = 1;
    }
    const u_char *data = real(p, h);
    file_packets += data != NULL;
    return data;
}

typedef int (*pcap_next_ex_fn)(pcap_t *, struct pcap_pkthdr **, const u_char **);

__attribute__((visibility("default"))) int pcap_next_ex(pcap_t *p, struct pcap_pkthdr **h,
                                                        const u_char **data) {
    static pcap_next_ex_fn real;
    if (!real) {
        real = (pcap_next_ex_fn)dlsym(RTLD_NEXT, "pcap_next_ex");
        if (!file_start_ns) file_start_ns = now_ns();
        counting = 1;
    }
    const int result = real(p, h, data);
    file_packets += result == 1;
    return result;
}

typedef int (*raise_fn)(int);

__attribute__((visibility("default"))) int raise(int sig) {
    static int reported;
    if (sig == SIGQUIT && !reported) {
        uint64_t ns = now_ns() - file_start_ns;
        counting = 0;
        reported = 1;
        fprintf(stderr, "CLI_SHIM packets=%llu ns=%llu ns_per_packet=%.2f allocations=%llu\n",
                (unsigned long long)file_packets, (unsigned long long)ns,
                file_packets ? (double)ns / (double)file_packets : 0.0,
                (unsigned long long)allocations);
    }
    raise_fn real = (raise_fn)dlsym(RTLD_NEXT, "raise");
    return real(sig);
}

typedef unsigned char *(*read_next_fn)(struct szedata *, uint32_t *);

static long involuntary_switches(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nivcsw;
}

/* Waits for SHIM_START_AT, when it is set and still ahead. */
static void wait_for_start(void) {
    const char *at = getenv("SHIM_START_AT");
    if (!at || !*at) return;
    uint64_t ns = strtoull(at, NULL, 10);
    struct timespec t = {(time_t)(ns / 1000000000ULL), (long)(ns % 1000000000ULL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
    }
}

__attribute__((visibility("default"))) unsigned char *szedata_read_next(struct szedata *h,
                                                                        uint32_t *length) {
    static read_next_fn real;
    static uint64_t cpu_start;
    static long switches_start;
    static int reported;
    if (!real) {
        real = (read_next_fn)dlsym(RTLD_NEXT, "szedata_read_next");
        wait_for_start();
        switches_start = involuntary_switches();
        cpu_start = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
        start_ns = now_ns();
        counting = 1;
    }
    unsigned char *packet = real(h, length);
    if (packet) {
        ++packets;
    } else if (packets && !reported) {
        uint64_t end = now_ns();
        uint64_t cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
        counting = 0;
        reported = 1;
        /* start_ns and end_ns on the machine's one monotonic clock, so that
         * processes run together can be put on one time line. */
        fprintf(stderr,
                "CARD_SHIM packets=%llu ns=%llu ns_per_packet=%.2f start_ns=%llu end_ns=%llu "
                "cpu_ns=%llu preempted=%ld allocations=%llu\n",
                (unsigned long long)packets, (unsigned long long)(end - start_ns),
                (double)(end - start_ns) / (double)packets, (unsigned long long)start_ns,
                (unsigned long long)end, (unsigned long long)cpu,
                involuntary_switches() - switches_start, (unsigned long long)allocations);
        kill(getpid(), SIGINT);
    }
    return packet;
}
