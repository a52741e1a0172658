// Benchmark host: the command-line host's flow meter (same record layout,
// flow table, loop and calls into the plug-ins, no sinks), with precise
// timing from the first read to the end-of-input signal and, on request,
// counts of heap allocations per packet by where they happen; --filter sets
// the host parser's packet filter as -f does. It exports
// the host services, a `sleep` that returns at once and a `raise` that
// takes the file readers' SIGQUIT as the end of input. With --stats,
// --interval or --report it runs the host's sinks of those options and
// times the whole run, the export of every flow at the end included.
#include <GeoIP.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/bench_common.h"
#include "host/services/field_registry.h"
#include "host/meter/flow_meter.h"
#include "host/services/flow_record.h"
#include "host/meter/plugin_loader.h"
#include "host/output/report/report_sink.h"
#include "host/output/report/slice_sink.h"
#include "host/output/stats_sink.h"
#include "host/services/packet_filter.h"

namespace {

std::atomic<int> g_end_of_input{0};
uint64_t g_end_ns = 0;

}  // namespace

extern "C" {
ZEMBRAT_EXPORT unsigned int sleep(unsigned int) { return 0; }
ZEMBRAT_EXPORT int raise(int sig) {
    if (sig == SIGQUIT) {
        g_end_ns = bench::now_ns();
        g_end_of_input.store(1);
        return 0;
    }
    return int(syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig));
}
}

namespace {

struct Options {
    std::string input;
    std::optional<std::string> input_params;
    std::string process;
    std::string process_params;
    bool no_process = false;
    std::optional<std::string> geoip_dir;
    std::optional<std::string> filter;  // the command line's -f, in the host's parser
    int reps = 5;
    bool count_allocs = false;
    bool warm_pass = false;  // time a second pass over the file, every flow already known
    int batch = 16;          // records per group, as the host; 1: one at a time
    bool memory = false;     // print the memory the run's open flows hold
    size_t max_flows = host::kDefaultMaxFlows;
    std::string label = "host";
    // The command-line host's sinks of these options (none: no sink).
    std::optional<std::string> stats, report;
    std::optional<uint64_t> interval_ns;  // 0: auto
};

using host::writable_copy;
// Allocations by place (--count-allocs): the meter's own (the flow table),
// inside the input's get_flow (which includes the host parse) and inside
// the process kinds. The calls into the plug-ins go through the wrappers
// below, which switch the counter around them.
struct AllocCounts {
    uint64_t input = 0, table = 0, process = 0;
};
AllocCounts *g_counts = nullptr;
host::InputKind g_input;
std::vector<host::ProcessPlugin> g_processes;  // the real kinds, in the wrappers' order

uint64_t counted_get_flow(void *context, void *record) {
    bench::bench_alloc_counter = &g_counts->input;
    uint64_t key = g_input.get_flow(context, record);
    bench::bench_alloc_counter = &g_counts->table;
    return key;
}
// A wrapped process kind's context is its index in g_processes.
void counted_create(void *index, void *record) {
    const host::ProcessPlugin &p = g_processes[reinterpret_cast<size_t>(index)];
    bench::bench_alloc_counter = &g_counts->process;
    p.kind.create(p.context, record);
    bench::bench_alloc_counter = &g_counts->table;
}
void counted_update(void *index, void *target, const void *source) {
    const host::ProcessPlugin &p = g_processes[reinterpret_cast<size_t>(index)];
    bench::bench_alloc_counter = &g_counts->process;
    p.kind.update(p.context, target, source);
    bench::bench_alloc_counter = &g_counts->table;
}

std::vector<host::ProcessPlugin> counted_processes() {
    std::vector<host::ProcessPlugin> out;
    for (size_t i = 0; i < g_processes.size(); ++i) {
        host::ProcessPlugin p = g_processes[i];
        p.kind.create = counted_create;
        p.kind.update = counted_update;
        p.context = reinterpret_cast<void *>(i);
        out.push_back(p);
    }
    return out;
}

int parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--no-process") o.no_process = true;
        else if (a == "--count-allocs") o.count_allocs = true;
        else if (a == "--warm-pass") o.warm_pass = true;
        else if (a == "--memory") o.memory = true;
        else if ((v = next()) == nullptr) return 2;
        else if (a == "--input") o.input = v;
        else if (a == "--input-params") o.input_params = v;
        else if (a == "--process") o.process = v;
        else if (a == "--process-params") o.process_params = v;
        else if (a == "--geoip-dir") o.geoip_dir = v;
        else if (a == "--filter") o.filter = v;
        else if (a == "--reps") o.reps = std::atoi(v);
        else if (a == "--label") o.label = v;
        else if (a == "--batch") o.batch = std::atoi(v);
        else if (a == "--stats") o.stats = v;
        else if (a == "--report") o.report = v;
        else if (a == "--interval") o.interval_ns = std::string(v) == "auto" ? 0 : uint64_t(std::atof(v) * 1e9);
        else if (a == "--max-flows") o.max_flows = std::strtoull(v, nullptr, 10);
        else return 2;
    }
    return o.input.empty() ? 2 : 0;
}

// The run with sinks, timed from the first read to the end of the export
// of every flow: the sinks' work happens when flows are exported, mostly
// at the end of a capture file. One line per repetition on memory: the
// values and slices held and their bytes.
int run_with_sinks(const Options &o, const host::InputKind &input, size_t record_size, int32_t input_offset,
                   const host::MeterSettings &settings) {
    std::FILE *null_out = std::fopen("/dev/null", "w");
    std::vector<double> runs;
    uint64_t packets = 0;
    for (int r = 0; r < o.reps; ++r) {
        host::FieldRegistry registry;  // the fields of this run's input alone
        char *params = o.input_params ? writable_copy(*o.input_params) : nullptr;
        void *context = input.init(params, &registry, nullptr, input_offset);
        if (!context) {
            std::fprintf(stderr, "bench_host: input kind did not start\n");
            return 1;
        }
        g_end_of_input.store(0);
        host::FlowMeter meter(record_size, g_processes, settings);
        host::FieldValues values(registry, zembrat_mac_offset);
        std::string error;
        std::unique_ptr<host::StatsSink> stats;
        std::unique_ptr<host::SliceSink> slices;
        std::unique_ptr<host::ReportSink> report;
        if (o.stats) {
            host::StatsSettings s;
            if (!host::resolve_stats_key(*o.stats, values.catalog(), s.key, error)) {
                std::fprintf(stderr, "bench_host: %s\n", error.c_str());
                return 2;
            }
            stats = std::make_unique<host::StatsSink>(null_out, values, s);
            meter.add_sink(*stats);
            if (o.interval_ns) {
                // As the command-line host: ranked by the --stats sink's counts.
                slices = std::make_unique<host::SliceSink>(
                    null_out, values, host::SliceSettings{s.key, *o.interval_ns, 10, s.order, host::SliceOutput::None},
                    &stats->stats());
                meter.add_sink(*slices);
            }
        }
        if (o.report) {
            host::ReportSettings rs;
            rs.path = *o.report;
            rs.interval_ns = o.interval_ns.value_or(0);
            rs.counts = &meter.counts();
            if (!(report = host::ReportSink::open(values, rs, error))) {
                std::fprintf(stderr, "bench_host: %s\n", error.c_str());
                return 2;
            }
            meter.add_sink(*report);
        }
        const uint64_t t0 = bench::now_ns();
        meter.run({input.get_flow, context}, g_end_of_input);
        meter.finish();
        const uint64_t t1 = bench::now_ns();
        if (input.shutdown) input.shutdown(context);
        packets = meter.counts().packets_read;
        runs.push_back(double(t1 - t0) / double(packets ? packets : 1));
        std::fprintf(stderr, "  %s rep %d: %.2f ns/packet to the end of the export, %llu packets, %llu flows\n",
                     o.label.c_str(), r, runs.back(), (unsigned long long)packets,
                     (unsigned long long)meter.counts().exported);
        if (slices) {
            const host::TimeSlices &t = slices->slices();
            std::printf("SLICEMEM %s values=%zu slices=%zu width_ns=%llu bytes=%zu\n", o.label.c_str(),
                        t.value_count(), t.slice_count(), (unsigned long long)t.width_ns(), t.memory_bytes());
        }
    }
    std::fclose(null_out);
    bench::print_result(o.label.c_str(), runs, packets);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (parse(argc, argv, o) != 0) {
        std::fprintf(stderr,
                     "usage: bench_host --input LIB [--input-params S] [--process LIB] "
                     "[--process-params S] [--no-process] [--geoip-dir D] [--filter EXPR] [--reps N] "
                     "[--count-allocs] [--warm-pass] [--batch N] [--memory] [--max-flows N] [--label L] "
                     "[--stats KEY [--interval SEC|auto]] [--report FILE]\n");
        return 2;
    }
    std::string error;
    if (o.filter && !host::set_packet_filter(*o.filter, error)) {
        std::fprintf(stderr, "bench_host: filter: %s\n", error.c_str());
        return 2;
    }
    host::PluginLibrary input, process;
    if (!host::load_plugin(o.input, input, error) || !input.has_input()) {
        std::fprintf(stderr, "bench_host: %s: %s\n", o.input.c_str(), error.c_str());
        return 1;
    }
    std::vector<host::ProcessKind> kinds;
    if (input.has_process() && !o.no_process) kinds.push_back(input.process);
    if (!o.process.empty()) {
        if (!host::load_plugin(o.process, process, error) || !process.has_process()) {
            std::fprintf(stderr, "bench_host: %s: %s\n", o.process.c_str(), error.c_str());
            return 1;
        }
        if (kinds.empty() || kinds[0].init != process.process.init) kinds.push_back(process.process);
    }
    size_t record_size = host::kBaseSize;
    const int32_t input_offset = int32_t(record_size);
    record_size += host::align8(input.input.desc()->extension_size);
    for (const auto &k : kinds) record_size += host::align8(k.desc()->extension_size);
    if (o.geoip_dir) GeoIP_setup_custom_directory(writable_copy(*o.geoip_dir));

    for (const auto &k : kinds) {
        void *context = k.init(writable_copy(o.process_params));
        if (!context) {
            std::fprintf(stderr, "bench_host: process kind did not start\n");
            return 1;
        }
        g_processes.push_back({k, context});
    }
    g_input = input.input;
    // Every pass starts the input afresh (the file from its first packet).
    host::FieldRegistry registry;
    auto start_input = [&]() -> host::FlowInput {
        char *params = o.input_params ? writable_copy(*o.input_params) : nullptr;
        void *context = input.input.init(params, &registry, nullptr, input_offset);
        if (!context) {
            std::fprintf(stderr, "bench_host: input kind did not start\n");
            std::exit(1);
        }
        g_end_of_input.store(0);
        return {o.count_allocs ? counted_get_flow : input.input.get_flow, context};
    };
    host::MeterSettings settings;  // the command-line host's timeouts
    settings.group = size_t(o.batch > 0 ? o.batch : 1);
    settings.max_flows = o.max_flows;
    if (o.stats || o.report) return run_with_sinks(o, input.input, record_size, input_offset, settings);

    if (o.count_allocs) {
        // Pass 1 fills the flow table; pass 2 over the same file is the
        // steady state (no new flows), with every allocation counted by place.
        host::FlowMeter meter(record_size, counted_processes(), settings);
        AllocCounts warm, steady;
        uint64_t warm_packets = 0, warm_flows = 0;
        g_counts = &warm;
        meter.run(start_input(), g_end_of_input);
        warm_packets = meter.counts().packets_read;
        warm_flows = meter.flow_count() + meter.counts().exported;
        g_counts = &steady;
        meter.run(start_input(), g_end_of_input);
        bench::bench_alloc_counter = nullptr;
        const uint64_t steady_packets = meter.counts().packets_read - warm_packets;
        auto per = [](uint64_t n, uint64_t p) { return p ? double(n) / double(p) : 0.0; };
        std::printf("ALLOCS %s pass1_packets=%llu pass1_new_flows=%llu pass1_input=%llu "
                    "pass1_table=%llu pass1_process=%llu | steady_packets=%llu steady_input=%llu "
                    "steady_table=%llu steady_process=%llu steady_per_packet=%.6f "
                    "plugin_per_packet=%.6f\n",
                    o.label.c_str(), (unsigned long long)warm_packets,
                    (unsigned long long)warm_flows, (unsigned long long)warm.input,
                    (unsigned long long)warm.table, (unsigned long long)warm.process,
                    (unsigned long long)steady_packets, (unsigned long long)steady.input,
                    (unsigned long long)steady.table, (unsigned long long)steady.process,
                    per(steady.input + steady.table + steady.process, steady_packets),
                    per(steady.input + steady.process, steady_packets));
        return 0;
    }

    std::vector<double> runs;
    uint64_t packets = 0;
    size_t flow_count = 0;
    // With --warm-pass one untimed pass fills the table first and every
    // timed pass finds its flows there: the steady state of a long run.
    std::unique_ptr<host::FlowMeter> warm;
    if (o.warm_pass) {
        warm = std::make_unique<host::FlowMeter>(record_size, g_processes, settings);
        warm->run(start_input(), g_end_of_input);
    }
    size_t rss_before = 0, rss_after = 0, meter_bytes = 0;
    for (int r = 0; r < o.reps; ++r) {
        std::unique_ptr<host::FlowMeter> fresh;
        rss_before = bench::resident_bytes();
        if (!o.warm_pass) fresh = std::make_unique<host::FlowMeter>(record_size, g_processes, settings);
        host::FlowMeter &meter = o.warm_pass ? *warm : *fresh;
        const host::MeterCounts before = meter.counts();
        host::FlowInput in = start_input();
        const uint64_t t0 = bench::now_ns();
        meter.run(in, g_end_of_input);
        const uint64_t read = meter.counts().packets_read - before.packets_read;
        runs.push_back(double(g_end_ns - t0) / double(read ? read : 1));
        packets = read;
        flow_count = meter.flow_count();
        rss_after = bench::resident_bytes();
        meter_bytes = meter.memory_bytes();
        std::fprintf(stderr, "  %s rep %d: %.2f ns/packet, %llu packets, %zu flows, %llu not taken\n",
                     o.label.c_str(), r, runs.back(), (unsigned long long)read, flow_count,
                     (unsigned long long)(meter.counts().not_taken - before.not_taken));
    }
    std::printf("FLOWS %s %zu\n", o.label.c_str(), flow_count);
    // The open flows' memory: the meter's own count of what it holds for
    // them, and the growth of the resident set over the run (the input's
    // buffers included, a few pages), each over the flows open at the end.
    if (o.memory)
        std::printf("MEMORY %s flows=%zu record_bytes=%zu meter_bytes=%zu rss_bytes=%zu\n",
                    o.label.c_str(), flow_count, record_size, meter_bytes, rss_after - rss_before);
    bench::print_result(o.label.c_str(), runs, packets);
    return 0;
}
