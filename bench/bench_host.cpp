// Benchmark host: the command-line host's read loop (same record layout,
// flow table and calls into the plug-ins), with precise timing from the
// first read to the end-of-input signal and, on request, counts of heap
// allocations per packet by where they happen. It exports the host
// services, a `sleep` that returns at once and a `raise` that takes the
// file readers' SIGQUIT as the end of input.
#include <GeoIP.h>
#include <sys/syscall.h>
#include <unistd.h>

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
#include "host/field_registry.h"
#include "host/flow_record.h"
#include "host/flow_table.h"
#include "host/flow_timeouts.h"
#include "host/plugin_loader.h"

namespace {

volatile bool g_end_of_input = false;
uint64_t g_end_ns = 0;

}  // namespace

extern "C" {
ZEMBRAT_EXPORT unsigned int sleep(unsigned int) { return 0; }
ZEMBRAT_EXPORT int raise(int sig) {
    if (sig == SIGQUIT) {
        g_end_ns = bench::now_ns();
        g_end_of_input = true;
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
    int reps = 5;
    bool count_allocs = false;
    bool warm_pass = false;  // time a second pass over the file, every flow already known
    int batch = 16;          // records per group (run_loop_batched, as the host); 1: run_loop
    std::string label = "host";
};

struct ActiveProcess {
    host::ProcessKind kind;
    void *context;
};

struct Loop {
    host::InputKind input;
    void *input_context;
    const std::vector<ActiveProcess> *processes;
    host::FlowTable *flows;
    size_t record_size;
    // Allocation counters by place, used only with --count-allocs.
    bool counting;
    uint64_t allocs_input = 0, allocs_table = 0, allocs_process = 0;
    uint64_t packets = 0, not_taken = 0, new_flows = 0;
    host::FlowTimeouts timeouts{};  // the command-line host's defaults
    int batch = 0;
};

using host::writable_copy;

// The command-line host's loop as it was before it read packets in groups:
// one record read and folded at a time (--batch 1, and --count-allocs).
template <bool kCount>
__attribute__((noinline)) void run_loop(Loop &l) {
    std::vector<uint64_t> current((l.record_size + 7) / 8);
    void *record = current.data();
    while (!g_end_of_input) {
        std::memset(record, 0, l.record_size);
        if (kCount) bench::bench_alloc_counter = &l.allocs_input;
        uint64_t key = l.input.get_flow(l.input_context, record);
        if (kCount) bench::bench_alloc_counter = &l.allocs_table;
        if (host::record_field<uint32_t>(record, FR_PACKETS) != 1) continue;
        ++l.packets;
        if (key == 0 || key == 1) {
            ++l.not_taken;
            continue;
        }
        const uint64_t t = host::record_field<uint64_t>(record, FR_TIME_FIRST);
        size_t i = l.flows->find(key);
        // Flows that time out are removed (the command-line host exports them).
        if (i != SIZE_MAX &&
            l.timeouts.expiry(host::flow_times(l.flows->record(i)), t) != host::Expiry::none) {
            l.flows->remove(i);
            i = SIZE_MAX;
        }
        if (i == SIZE_MAX) {
            i = l.flows->insert(key, record);
            ++l.new_flows;
            if (kCount) bench::bench_alloc_counter = &l.allocs_process;
            for (const auto &p : *l.processes) p.kind.create(p.context, l.flows->record(i));
        } else {
            void *target = l.flows->record(i);
            host::set_record_field<uint32_t>(target, FR_PACKETS, host::record_field<uint32_t>(target, FR_PACKETS) + 1);
            uint64_t last = host::record_field<uint64_t>(record, FR_TIME_LAST);
            if (last > host::record_field<uint64_t>(target, FR_TIME_LAST))
                host::set_record_field<uint64_t>(target, FR_TIME_LAST, last);
            if (kCount) bench::bench_alloc_counter = &l.allocs_process;
            for (const auto &p : *l.processes) p.kind.update(p.context, target, record);
        }
        if (kCount) bench::bench_alloc_counter = &l.allocs_table;
        if (l.timeouts.sweep_due(t)) {
            for (size_t j = 0; j < l.flows->slot_count(); ++j)
                if (l.flows->live(j) &&
                    l.timeouts.expiry(host::flow_times(l.flows->record(j)), l.timeouts.now()) !=
                        host::Expiry::none)
                    l.flows->remove(j);
        }
    }
    bench::bench_alloc_counter = nullptr;
}

// The command-line host's loop, kept in step with it; same results as
// run_loop: read up to `batch` records first (each is self-contained once
// the read returns), prefetch the index slots of all their keys, look them
// up and prefetch the flow records, so the cache misses overlap, then fold
// the records in order. A lookup is repeated when the table changed since
// (a flow was added or removed).
__attribute__((noinline)) void run_loop_batched(Loop &l) {
    const size_t words = (l.record_size + 7) / 8;
    const size_t n = size_t(l.batch);
    std::vector<uint64_t> scratch(words * n), keys(n);
    std::vector<size_t> found(n);
    while (!g_end_of_input) {
        size_t got = 0;
        while (got < n && !g_end_of_input) {
            void *record = scratch.data() + got * words;
            std::memset(record, 0, l.record_size);
            uint64_t key = l.input.get_flow(l.input_context, record);
            if (host::record_field<uint32_t>(record, FR_PACKETS) != 1) continue;
            ++l.packets;
            if (key == 0 || key == 1) {
                ++l.not_taken;
                continue;
            }
            keys[got++] = key;
        }
        for (size_t k = 0; k < got; ++k) l.flows->prefetch(keys[k]);
        for (size_t k = 0; k < got; ++k) {
            found[k] = l.flows->find(keys[k]);
            if (found[k] != SIZE_MAX) l.flows->prefetch_record(found[k]);
        }
        bool changed = false;
        for (size_t k = 0; k < got; ++k) {
            void *record = scratch.data() + k * words;
            const uint64_t t = host::record_field<uint64_t>(record, FR_TIME_FIRST);
            size_t i = changed ? l.flows->find(keys[k]) : found[k];
            if (i != SIZE_MAX &&
                l.timeouts.expiry(host::flow_times(l.flows->record(i)), t) != host::Expiry::none) {
                l.flows->remove(i);
                changed = true;
                i = SIZE_MAX;
            }
            if (i == SIZE_MAX) {
                i = l.flows->insert(keys[k], record);
                changed = true;
                ++l.new_flows;
                for (const auto &p : *l.processes) p.kind.create(p.context, l.flows->record(i));
            } else {
                void *target = l.flows->record(i);
                host::set_record_field<uint32_t>(target, FR_PACKETS, host::record_field<uint32_t>(target, FR_PACKETS) + 1);
                uint64_t last = host::record_field<uint64_t>(record, FR_TIME_LAST);
                if (last > host::record_field<uint64_t>(target, FR_TIME_LAST))
                    host::set_record_field<uint64_t>(target, FR_TIME_LAST, last);
                for (const auto &p : *l.processes) p.kind.update(p.context, target, record);
            }
            if (l.timeouts.sweep_due(t)) {
                for (size_t j = 0; j < l.flows->slot_count(); ++j)
                    if (l.flows->live(j) &&
                        l.timeouts.expiry(host::flow_times(l.flows->record(j)), l.timeouts.now()) !=
                            host::Expiry::none) {
                        l.flows->remove(j);
                        changed = true;
                    }
            }
        }
    }
}

int parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--no-process") o.no_process = true;
        else if (a == "--count-allocs") o.count_allocs = true;
        else if (a == "--warm-pass") o.warm_pass = true;
        else if ((v = next()) == nullptr) return 2;
        else if (a == "--input") o.input = v;
        else if (a == "--input-params") o.input_params = v;
        else if (a == "--process") o.process = v;
        else if (a == "--process-params") o.process_params = v;
        else if (a == "--geoip-dir") o.geoip_dir = v;
        else if (a == "--reps") o.reps = std::atoi(v);
        else if (a == "--label") o.label = v;
        else if (a == "--batch") o.batch = std::atoi(v);
        else return 2;
    }
    return o.input.empty() ? 2 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (parse(argc, argv, o) != 0) {
        std::fprintf(stderr,
                     "usage: bench_host --input LIB [--input-params S] [--process LIB] "
                     "[--process-params S] [--no-process] [--geoip-dir D] [--reps N] "
                     "[--count-allocs] [--warm-pass] [--batch N] [--label L]\n");
        return 2;
    }
    std::string error;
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

    std::vector<ActiveProcess> processes;
    for (const auto &k : kinds) {
        void *context = k.init(writable_copy(o.process_params));
        if (!context) {
            std::fprintf(stderr, "bench_host: process kind did not start\n");
            return 1;
        }
        processes.push_back({k, context});
    }
    auto start_input = [&](host::FieldRegistry &registry) {
        char *params = o.input_params ? writable_copy(*o.input_params) : nullptr;
        void *context = input.input.init(params, &registry, nullptr, input_offset);
        if (!context) {
            std::fprintf(stderr, "bench_host: input kind did not start\n");
            std::exit(1);
        }
        g_end_of_input = false;
        return context;
    };

    if (o.count_allocs) {
        // Pass 1 fills the flow table; pass 2 over the same file is the
        // steady state (no new flows), with every allocation counted by place.
        host::FieldRegistry registry;
        host::FlowTable flows(record_size);
        Loop warm{input.input, start_input(registry), &processes, &flows, record_size, true};
        run_loop<true>(warm);
        Loop steady{input.input, start_input(registry), &processes, &flows, record_size, true};
        run_loop<true>(steady);
        auto per = [](uint64_t n, uint64_t p) { return p ? double(n) / double(p) : 0.0; };
        std::printf("ALLOCS %s pass1_packets=%llu pass1_new_flows=%llu pass1_input=%llu "
                    "pass1_table=%llu pass1_process=%llu | steady_packets=%llu steady_input=%llu "
                    "steady_table=%llu steady_process=%llu steady_per_packet=%.6f "
                    "plugin_per_packet=%.6f\n",
                    o.label.c_str(), (unsigned long long)warm.packets,
                    (unsigned long long)warm.new_flows, (unsigned long long)warm.allocs_input,
                    (unsigned long long)warm.allocs_table, (unsigned long long)warm.allocs_process,
                    (unsigned long long)steady.packets, (unsigned long long)steady.allocs_input,
                    (unsigned long long)steady.allocs_table,
                    (unsigned long long)steady.allocs_process,
                    per(steady.allocs_input + steady.allocs_table + steady.allocs_process,
                        steady.packets),
                    per(steady.allocs_input + steady.allocs_process, steady.packets));
        return 0;
    }

    std::vector<double> runs;
    uint64_t packets = 0;
    size_t flow_count = 0;
    // With --warm-pass one untimed pass fills the table first and every
    // timed pass finds its flows there: the steady state of a long run.
    host::FieldRegistry warm_registry;
    host::FlowTable warm_flows(record_size);
    if (o.warm_pass) {
        Loop l{input.input, start_input(warm_registry), &processes, &warm_flows, record_size, false};
        run_loop<false>(l);
    }
    for (int r = 0; r < o.reps; ++r) {
        host::FieldRegistry registry;
        host::FlowTable fresh(record_size);
        host::FlowTable &flows = o.warm_pass ? warm_flows : fresh;
        Loop l{input.input, start_input(registry), &processes, &flows, record_size, false};
        l.batch = o.batch;
        const uint64_t t0 = bench::now_ns();
        if (l.batch > 1) run_loop_batched(l);
        else run_loop<false>(l);
        runs.push_back(double(g_end_ns - t0) / double(l.packets ? l.packets : 1));
        packets = l.packets;
        flow_count = flows.size();
        std::fprintf(stderr, "  %s rep %d: %.2f ns/packet, %llu packets, %zu flows, %llu not taken\n",
                     o.label.c_str(), r, runs.back(), (unsigned long long)l.packets, flows.size(),
                     (unsigned long long)l.not_taken);
    }
    std::printf("FLOWS %s %zu\n", o.label.c_str(), flow_count);
    bench::print_result(o.label.c_str(), runs, packets);
    return 0;
}
