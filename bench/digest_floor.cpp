// Floor (e): the flow-key digest alone. The contributions of every frame of
// the benchmark capture (rebuilt from the same traffic model, not timed) are
// digested in memory as the flow key digests them: laid out in the key's
// buffer, one digest per frame.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/capture_model.h"
#include "ip6tun/decoding/flow_key.h"

// One digest per frame, made by the tunnel plug-in's own digest (the key's
// bytes in its buffer, padded, MD5's block function); out of line so that
// callgrind can count it apart from building the contributions.
__attribute__((noinline)) uint64_t run_loop_digest(const std::vector<bench::Contributions> &all) {
    uint64_t sink = 0;
    FlowKeyBuffer buffer;
    for (const bench::Contributions &k : all) {
        const unsigned length = k.total();
        std::memcpy(buffer.bytes, k.bytes, length);
        sink ^= digest_flow_key(buffer, length);
    }
    return sink;
}

int main(int argc, char **argv) {
    bench::Config c;
    int reps = 5;
    bool mac_area = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--frames") c.frames = v;
        else if (a == "--flows") c.flows = uint32_t(v);
        else if (a == "--tunnel-percent") c.tunnel_percent = unsigned(v);
        else if (a == "--seed") c.seed = v;
        else if (a == "--reps") reps = int(v);
        else if (a == "--mac-area") mac_area = v != 0;
        else {
            std::fprintf(stderr, "digest_floor: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    std::vector<bench::Contributions> all(c.frames);
    uint64_t bytes = 0, two_blocks = 0;
    unsigned most = 0;
    for (uint64_t i = 0; i < c.frames; ++i) {
        all[i] = bench::contributions(bench::describe(c, i), mac_area);
        const unsigned n = all[i].total();
        bytes += n;
        most = n > most ? n : most;
        two_blocks += n > 55;  // MD5 pads with 9 bytes at least: 56+ bytes take a second block
    }
    std::printf("MODEL updates_per_digest=%.3f bytes_per_digest=%.2f most=%u two_block_share=%.3f\n",
                1.0, double(bytes) / double(c.frames), most,
                double(two_blocks) / double(c.frames));
    std::vector<double> runs;
    uint64_t sink = 0;
    for (int r = 0; r < reps; ++r) {
        const uint64_t t0 = bench::now_ns();
        sink += run_loop_digest(all);
        const uint64_t t1 = bench::now_ns();
        runs.push_back(double(t1 - t0) / double(c.frames));
    }
    bench::print_result("e_digest_floor", runs, c.frames);
    return sink == 0;
}
