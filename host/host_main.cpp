// zembrat-host: the stand-in flow exporter. Loads plug-ins by path, reads
// until the input ends, aggregates the records into flows and prints them.
#include <GeoIP.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/eof_sleep.h"
#include "host/field_registry.h"
#include "host/flow_printer.h"
#include "host/flow_record.h"
#include "host/flow_table.h"
#include "host/plugin_loader.h"

namespace {

constexpr const char *kUsage = R"(usage: zembrat-host --input LIB [options]

Loads an input plug-in (and process plug-ins), reads packets until the input
ends (end of a capture file, or Ctrl-C), aggregates them into flows and
prints every flow with the host's fields and every field the plug-ins
registered.

options:
  --input LIB            input plug-in library (plugin_type 1 or 5)
  --input-params STR     its parameter string (absent: the plug-in gets null)
  --process LIB          a process plug-in library (plugin_type 4 or 5)
  --process-params STR   parameter string of every process kind (default empty)
  --no-process           do not use the process kind of a type-5 input library
  --format FMT           table (default), csv or json (one object per line)
  --mac-offset-zero      keep no MAC area in the records (zembrat_mac_offset 0)
  --geoip-dir DIR        look for GeoIP databases in DIR instead of the default
  --no-eof-wait          skip the plug-ins' 5-second waits at the end of a file
  --help                 this text

A library of type 5 given to --input is used as input and process plug-in;
its process kind gets --process-params.

examples (build/ is the build folder):
  capture_input_plugin, a capture file or a live interface:
    zembrat-host --input build/input_pcap/capture_input_plugin.so \
                 --input-params file=samples/demo.pcap --no-eof-wait
    zembrat-host --input build/input_pcap/capture_input_plugin.so \
                 --input-params dev=eth0
  zembrat-ip6tun (input and process), from a file, an interface with its
  interface id, or card 1 of a COMBO card with interface id 3:
    zembrat-host --input build/process-ip6tun/zembrat-ip6tun.so \
                 --input-params pcap_file=capture.pcap --no-eof-wait
    zembrat-host --input build/process-ip6tun/zembrat-ip6tun.so \
                 --input-params pcap_if=eth0,id=3
    zembrat-host --input build/process-ip6tun/zembrat-ip6tun.so \
                 --input-params dmacard=3,card=1
  dmacard_input_plugin, card 0, interface 3, interface id 7:
    zembrat-host --input build/input_dmacard/dmacard_input_plugin.so \
                 --input-params card=0,if=3,id=7

The summary (packets read, flows, packets not taken) follows the table on
standard output; with csv and json it goes to standard error.
)";

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int) { g_stop = 1; }

struct Options {
    std::string input;
    std::optional<std::string> input_params;
    std::vector<std::string> processes;
    std::string process_params;
    bool no_process = false;
    host::OutputFormat format = host::OutputFormat::Table;
    bool mac_offset_zero = false;
    std::optional<std::string> geoip_dir;
    bool no_eof_wait = false;
};

struct ActiveProcess {
    host::ProcessKind kind;
    void *context = nullptr;
};

int usage_error(const std::string &why) {
    std::fprintf(stderr, "zembrat-host: %s (see --help)\n", why.c_str());
    return 2;
}

// 0: run; 1: --help printed; 2: bad arguments (message written).
int parse_options(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 1;
        } else if (a == "--input") {
            if (!value(o.input)) return usage_error("--input needs a library path");
        } else if (a == "--input-params") {
            if (!value(v)) return usage_error("--input-params needs a string");
            o.input_params = v;
        } else if (a == "--process") {
            if (!value(v)) return usage_error("--process needs a library path");
            o.processes.push_back(v);
        } else if (a == "--process-params") {
            if (!value(o.process_params)) return usage_error("--process-params needs a string");
        } else if (a == "--no-process") {
            o.no_process = true;
        } else if (a == "--format") {
            if (!value(v) || !host::parse_format(v, o.format))
                return usage_error("--format takes table, csv or json");
        } else if (a == "--mac-offset-zero") {
            o.mac_offset_zero = true;
        } else if (a == "--geoip-dir") {
            if (!value(v)) return usage_error("--geoip-dir needs a folder");
            o.geoip_dir = v;
        } else if (a == "--no-eof-wait") {
            o.no_eof_wait = true;
        } else {
            return usage_error("unknown argument " + a);
        }
    }
    if (o.input.empty()) return usage_error("no --input library given");
    return 0;
}

// Plug-ins split their parameter string in place and may keep pointers into
// it, so every copy lives until the process ends.
char *writable_copy(const std::string &s) {
    static std::vector<std::unique_ptr<char[]>> kept;
    kept.push_back(std::make_unique<char[]>(s.size() + 1));
    std::memcpy(kept.back().get(), s.c_str(), s.size() + 1);
    return kept.back().get();
}

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGQUIT, &sa, nullptr);
    // A second Ctrl-C ends the process at once, for a read that never returns.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (int rc = parse_options(argc, argv, o); rc != 0) return rc == 1 ? 0 : rc;
    host::g_skip_sleep = o.no_eof_wait;
    if (o.mac_offset_zero) zembrat_mac_offset = 0;

    std::string error;
    std::vector<host::PluginLibrary> libraries(1 + o.processes.size());
    if (!host::load_plugin(o.input, libraries[0], error)) {
        std::fprintf(stderr, "zembrat-host: %s: %s\n", o.input.c_str(), error.c_str());
        return 1;
    }
    host::PluginLibrary &input = libraries[0];
    if (!input.has_input()) {
        std::fprintf(stderr, "zembrat-host: %s has no input kind\n", o.input.c_str());
        return 1;
    }
    std::vector<host::ProcessKind> process_kinds;
    if (input.has_process() && !o.no_process) process_kinds.push_back(input.process);
    for (size_t i = 0; i < o.processes.size(); ++i) {
        host::PluginLibrary &lib = libraries[i + 1];
        if (!host::load_plugin(o.processes[i], lib, error)) {
            std::fprintf(stderr, "zembrat-host: %s: %s\n", o.processes[i].c_str(), error.c_str());
            return 1;
        }
        if (!lib.has_process()) {
            std::fprintf(stderr, "zembrat-host: %s has no process kind\n", o.processes[i].c_str());
            return 1;
        }
        // The same library named twice is one plug-in (dlopen shares the handle).
        bool seen = false;
        for (const auto &k : process_kinds) seen = seen || k.init == lib.process.init;
        if (!seen) process_kinds.push_back(lib.process);
    }

    // Record layout: the base, then each kind's extension block, 8-aligned.
    size_t record_size = host::kBaseSize;
    const int32_t input_offset = int32_t(record_size);
    record_size += host::align8(input.input.desc()->extension_size);
    for (const auto &k : process_kinds) record_size += host::align8(k.desc()->extension_size);

    // Before any process init: a process plug-in opens its databases there.
    if (o.geoip_dir) GeoIP_setup_custom_directory(writable_copy(*o.geoip_dir));

    install_stop_handlers();
    host::FieldRegistry registry;
    char *input_params = o.input_params ? writable_copy(*o.input_params) : nullptr;
    void *input_context = input.input.init(input_params, &registry, nullptr, input_offset);
    if (input_context == nullptr) {
        std::fprintf(stderr, "zembrat-host: input plug-in %s did not start\n", o.input.c_str());
        return 1;
    }
    std::vector<ActiveProcess> processes;
    for (const auto &k : process_kinds) {
        void *context = k.init(writable_copy(o.process_params));
        if (context == nullptr) {
            std::fprintf(stderr, "zembrat-host: process plug-in %s did not start\n",
                         k.desc()->name);
            return 1;
        }
        processes.push_back({k, context});
    }

    host::FlowTable flows(record_size);
    std::vector<uint64_t> current((record_size + 7) / 8);
    void *record = current.data();
    uint64_t packets_read = 0, not_taken = 0;
    while (!g_stop) {
        std::memset(record, 0, record_size);
        uint64_t key = input.input.get_flow(input_context, record);
        if (host::load<uint32_t>(record, FR_PACKETS) != 1) continue;  // no packet read
        ++packets_read;
        if (key == 0 || key == 1) {
            ++not_taken;
            continue;
        }
        size_t i = flows.find(key);
        if (i == SIZE_MAX) {
            i = flows.insert(key, record);
            for (const auto &p : processes) p.kind.create(p.context, flows.record(i));
        } else {
            void *target = flows.record(i);
            host::store<uint32_t>(target, FR_PACKETS, host::load<uint32_t>(target, FR_PACKETS) + 1);
            uint64_t last = host::load<uint64_t>(record, FR_TIME_LAST);
            if (last > host::load<uint64_t>(target, FR_TIME_LAST))
                host::store<uint64_t>(target, FR_TIME_LAST, last);
            for (const auto &p : processes) p.kind.update(p.context, target, record);
        }
    }

    host::print_flows(stdout, o.format, flows, registry, zembrat_mac_offset != 0);
    uint64_t in_flows = 0;
    for (size_t i = 0; i < flows.size(); ++i) in_flows += host::load<uint32_t>(flows.record(i), FR_PACKETS);
    std::FILE *summary = o.format == host::OutputFormat::Table ? stdout : stderr;
    if (summary == stdout) std::fprintf(summary, "\n");
    std::fprintf(summary, "packets read: %llu, flows: %zu, in flows: %llu, not taken: %llu\n",
                 static_cast<unsigned long long>(packets_read), flows.size(),
                 static_cast<unsigned long long>(in_flows),
                 static_cast<unsigned long long>(not_taken));
    return 0;
}
