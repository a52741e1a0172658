// Floor (a): libpcap's read loop alone over a capture file, with the call
// the file-reading plug-ins make (pcap_next), touching one byte per packet,
// on the file opened as they open it (the reader's larger stdio buffer);
// `--stdio-buffer` opens it with pcap_open_offline and stdio's own buffer.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "readers/pcap/pcap_reader.h"

// The loop alone, out of line so that callgrind can count it apart from
// opening the file (run.sh collects inside *run_loop*).
__attribute__((noinline)) uint64_t run_loop_read(pcap_t *p, unsigned &sink) {
    pcap_pkthdr h;
    uint64_t packets = 0;
    while (const u_char *data = pcap_next(p, &h)) {
        sink += data[h.caplen - 1];
        ++packets;
    }
    return packets;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pcap_read_loop FILE [REPS] [--stdio-buffer]\n");
        return 2;
    }
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool stdio_buffer = argc > 3 && std::strcmp(argv[3], "--stdio-buffer") == 0;
    std::vector<double> runs;
    uint64_t packets = 0;
    unsigned sink = 0;
    for (int r = 0; r < reps; ++r) {
        char errbuf[PCAP_ERRBUF_SIZE];
        char *buffer = nullptr;
        pcap_t *p = stdio_buffer ? pcap_open_offline(argv[1], errbuf)
                                 : zembrat::pcap_reader::open_capture_file(argv[1], errbuf, &buffer);
        if (!p) {
            std::fprintf(stderr, "pcap_read_loop: %s\n", errbuf);
            return 1;
        }
        const uint64_t t0 = bench::now_ns();
        packets = run_loop_read(p, sink);
        const uint64_t t1 = bench::now_ns();
        pcap_close(p);
        std::free(buffer);
        runs.push_back(double(t1 - t0) / double(packets ? packets : 1));
    }
    bench::print_result(stdio_buffer ? "a0_stdio_buffer" : "a_libpcap_read", runs, packets);
    return sink == 0xFFFFFFFF;  // keeps the touch from being optimised away
}
