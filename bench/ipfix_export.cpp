// The IPFIX export's cost per flow: the exporter making messages from flow
// records, the sender a no-op (no socket, no file). The records are the
// benchmark capture's frames (the traffic model, 20% tunnelled over every
// mechanism) parsed by the tunnel plug-in, one record per frame, before the
// clock starts; each is handed to the exporter as one exported flow, with
// the plug-in's sixteen registered fields read through its own callbacks
// (no GeoIP: the country fields are absent, as with --no-process).
//
//     ipfix_export [--frames N] [--reps N] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/capture_model.h"
#include "host/output/ipfix_exporter.h"
#include "host/output/presentation.h"
#include "host/output/tunnel_presentation.h"
#include "host/services/flow_record.h"
#include "ip6tun/decoding/parsers.h"
#include "ip6tun/fields/field_getters.h"
#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace {

constexpr int32_t kTunnelOffset = int32_t(host::kBaseSize);
struct alignas(8) Record {
    uint8_t bytes[host::kBaseSize + sizeof(TunnelRecord)];
};

}  // namespace

int main(int argc, char **argv) {
    bench::Config c;
    c.frames = 200000;
    c.flows = 200000;
    int reps = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
        if (a == "--frames") c.frames = c.flows = v;
        else if (a == "--reps") reps = int(v);
        else if (a == "--seed") c.seed = v;
        else {
            std::fprintf(stderr, "ipfix_export: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    TunnelInputContext context{};
    context.record_offset = kTunnelOffset;
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    host::tunnel::register_presentation();

    std::vector<Record> records(c.frames);
    for (uint64_t i = 0; i < c.frames; ++i) {
        Record &r = records[i];
        std::memset(r.bytes, 0, sizeof r.bytes);
        const pb::Bytes frame = bench::build(bench::describe(c, i));
        parse_eth(frame.data(), uint32_t(frame.size()), r.bytes,
                  reinterpret_cast<TunnelRecord *>(r.bytes + kTunnelOffset));
        const uint64_t t = (1700000000ull + i / 1000) * 1000000000ull;
        host::set_record_field<uint64_t>(r.bytes, FR_TIME_FIRST, t);
        host::set_record_field<uint64_t>(r.bytes, FR_TIME_LAST, t + 1000000);
        host::set_record_field<uint32_t>(r.bytes, FR_PACKETS, 1);
    }

    host::ipfix::Options options;
    options.known_fields = &host::presentations();
    std::vector<double> runs;
    uint64_t bytes = 0, messages = 0;
    for (int rep = 0; rep < reps; ++rep) {
        bytes = messages = 0;
        host::ipfix::Exporter exporter(&registry, host::kDefaultMacOffset, options,
                                       [&](const uint8_t *, size_t n, std::string &) {
                                           bytes += n;
                                           ++messages;
                                           return true;
                                       });
        const uint64_t t0 = bench::now_ns();
        for (const Record &r : records) exporter.add(r.bytes, 0);
        exporter.flush();
        const uint64_t t1 = bench::now_ns();
        runs.push_back(double(t1 - t0) / double(c.frames));
    }
    std::printf("IPFIX flows=%llu messages=%llu bytes_per_flow=%.1f\n", (unsigned long long)c.frames,
                (unsigned long long)messages, double(bytes) / double(c.frames));
    bench::print_result("ipfix_export", runs, c.frames);
    return 0;
}
