// Floor (a): libpcap's read loop alone over a capture file, with the call
// the file-reading plug-ins make (pcap_next), touching one byte per packet.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_common.h"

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
        std::fprintf(stderr, "usage: pcap_read_loop FILE [REPS]\n");
        return 2;
    }
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<double> runs;
    uint64_t packets = 0;
    unsigned sink = 0;
    for (int r = 0; r < reps; ++r) {
        char errbuf[PCAP_ERRBUF_SIZE];
        pcap_t *p = pcap_open_offline(argv[1], errbuf);
        if (!p) {
            std::fprintf(stderr, "pcap_read_loop: %s\n", errbuf);
            return 1;
        }
        const uint64_t t0 = bench::now_ns();
        packets = run_loop_read(p, sink);
        const uint64_t t1 = bench::now_ns();
        pcap_close(p);
        runs.push_back(double(t1 - t0) / double(packets ? packets : 1));
    }
    bench::print_result("a_libpcap_read", runs, packets);
    return sink == 0xFFFFFFFF;  // keeps the touch from being optimised away
}
