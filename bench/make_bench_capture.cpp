// Writes the benchmark capture: IMIX frame sizes, a share of IPv6-in-IPv4
// frames over every tunnel mechanism, the rest plain IPv4/IPv6 TCP/UDP,
// spread over a chosen number of flows. Frames are streamed through
// libpcap's own writer, so millions of them need little memory.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/capture_model.h"

namespace {

const char *kUsage =
    "usage: make_bench_capture --out FILE [--frames N] [--flows N] [--tunnel-percent P] [--seed S]\n"
    "  defaults: 2000000 frames, 100000 flows, 20 percent tunnelled, seed 1\n";

// Accepts only text that strtoull consumes to its end: "12x" stops at the x and is refused, and
// empty text leaves end at text. out is written even on refusal, so use it only after a true
// return.
bool number(const char *text, uint64_t &out) {
    char *end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char **argv) {
    bench::Config c;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        uint64_t v = 0;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Each option except --help takes a value, so a trailing option stops here before ++i
        // could step past the last argument.
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char *value = argv[++i];
        if (a == "--out") {
            out = value;
        } else if (a == "--frames" && number(value, v) && v > 0) {
            // Zero never gets here, which matters because the mean and the tunnelled share below
            // divide by c.frames.
            c.frames = v;
        } else if (a == "--flows" && number(value, v) && v > 0 && v < (1u << 24)) {
            // The bound of 2^24 in the condition means this narrowing loses nothing.
            c.flows = uint32_t(v);
        } else if (a == "--tunnel-percent" && number(value, v) && v <= 100) {
            c.tunnel_percent = unsigned(v);
        } else if (a == "--seed" && number(value, v)) {
            c.seed = v;
        } else {
            // Reached by unknown options and by known ones whose value fails its check, since each
            // condition tests both.
            std::fprintf(stderr, "make_bench_capture: bad argument %s %s\n%s", a.c_str(), value,
                         kUsage);
            return 2;
        }
    }
    if (out.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A dead handle captures nothing; it only gives the writer the link type and snapshot length
    // for the file header.
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t *dumper = dead ? pcap_dump_open(dead, out.c_str()) : nullptr;
    if (!dumper) {
        std::fprintf(stderr, "make_bench_capture: cannot write %s\n", out.c_str());
        return 1;
    }
    uint64_t per_kind[size_t(bench::Kind::Count)] = {};
    uint64_t bytes = 0, tunnelled = 0, by_size[3] = {};
    for (uint64_t i = 0; i < c.frames; ++i) {
        const bench::FrameDescription s = bench::describe(c, i);
        const pb::Bytes frame = bench::build(s);
        pcap_pkthdr h{};
        // Time comes from the frame index, one microsecond per frame: frame 1500000 is stamped
        // 1700000001 s and 500000 us.
        h.ts.tv_sec = time_t(1700000000 + i / 1000000);
        h.ts.tv_usec = suseconds_t(i % 1000000);
        h.caplen = h.len = uint32_t(frame.size());
        // pcap_dump has the signature of a pcap_loop callback, hence the dumper passed as u_char
        // *.
        pcap_dump(reinterpret_cast<u_char *>(dumper), &h, frame.data());
        ++per_kind[size_t(s.kind)];
        bytes += frame.size();
        tunnelled += bench::is_tunnel(s.kind);
        // Classed by the description's target, not the built frame's length; anything but 64 or
        // 594 counts as 1518.
        ++by_size[s.target == 64 ? 0 : s.target == 594 ? 1 : 2];
    }
    // Closing the dumper flushes its buffered frames to the file.
    pcap_dump_close(dumper);
    pcap_close(dead);
    std::printf("wrote %s: %llu frames, %u flows, %llu bytes of frames (mean %.1f)\n", out.c_str(),
                (unsigned long long)c.frames, c.flows, (unsigned long long)bytes,
                double(bytes) / double(c.frames));
    std::printf("  size classes 64/594/1518: %llu/%llu/%llu; tunnelled %.2f%%\n",
                (unsigned long long)by_size[0], (unsigned long long)by_size[1],
                (unsigned long long)by_size[2], 100.0 * double(tunnelled) / double(c.frames));
    std::printf("  by kind:");
    for (size_t k = 0; k < size_t(bench::Kind::Count); ++k)
        std::printf(" %s %llu", bench::kind_name(bench::Kind(k)), (unsigned long long)per_kind[k]);
    std::printf("\n");
    return 0;
}
