// zembrat-host: the stand-in flow exporter. Loads plug-ins by path, reads
// until the input ends, aggregates the records into flows, exports a flow
// when it times out on packet time and every flow left at the end: printed,
// and sent to an IPFIX collector when one is given.
#include <GeoIP.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/eof_sleep.h"
#include "host/field_registry.h"
#include "host/flow_printer.h"
#include "host/flow_record.h"
#include "host/flow_table.h"
#include "host/flow_timeouts.h"
#include "host/ipfix_exporter.h"
#include "host/plugin_loader.h"
#include "host/progress.h"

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
  --format FMT           table (default), csv, json (one object per line) or none
  --mac-offset-zero      keep no MAC area in the records (zembrat_mac_offset 0)
  --geoip-dir DIR        look for GeoIP databases in DIR instead of the default
  --no-eof-wait          skip the plug-ins' 5-second waits at the end of a file
  --active-timeout SEC   export a flow that has lasted longer than SEC seconds
                         of packet time; its next packet starts a new flow
                         (default 300)
  --inactive-timeout SEC export a flow without a packet for longer than SEC
                         seconds of packet time (default 30)
  --ipfix COLLECTOR      also send the flows as IPFIX over UDP to COLLECTOR:
                         HOST, HOST:PORT, [IPV6] or [IPV6]:PORT (port 4739
                         by default); checked before any packet is read
  --ipfix-enterprise N   enterprise number of the plug-in fields' elements
                         (default 32473, reserved for documentation)
  --ipfix-elements       print the IPFIX element table (enterprise, element,
                         length, name) for the plug-ins loaded, then exit
                         without reading packets
  --quiet                no progress line, and nothing on standard error but
                         errors and warnings
  --help                 this text

A library of type 5 given to --input is used as input and process plug-in;
its process kind gets --process-params.

examples (build/ is the build folder):
  capture_input_plugin, a capture file or a live interface:
    zembrat-host --input build/input_pcap/capture_input_plugin.so \
                 --input-params file=samples/host-demo.pcap --no-eof-wait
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

  the same, sending the flows to a collector on this machine:
    zembrat-host --input build/process-ip6tun/zembrat-ip6tun.so \
                 --input-params pcap_file=capture.pcap --no-eof-wait \
                 --format none --ipfix 127.0.0.1:4739

Flows are cut on packet time: a flow is exported when it times out, and
every flow left is exported at the end of the input. csv and json print
each flow when it is exported (the flows exported together, at one check
for timed-out flows or at the end, sorted by time_first); the table waits
for the end and prints every flow sorted by time_first.

The summary (packets read, flows, packets not taken) follows the table on
standard output; with csv, json and none it goes to standard error. On a
terminal, a progress line on standard error shows packets, flows and the
packet rate while the input is read.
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
    host::TimeoutSettings timeouts;
    std::optional<std::string> ipfix;
    uint32_t ipfix_enterprise = host::ipfix::kDefaultEnterprise;
    bool ipfix_elements = false;
    bool quiet = false;
};

struct ActiveProcess {
    host::ProcessKind kind;
    void *context = nullptr;
};

int usage_error(const std::string &why) {
    std::fprintf(stderr, "zembrat-host: %s (see --help)\n", why.c_str());
    return 2;
}

// Seconds, with up to nine decimals, as nanoseconds; false unless positive.
bool parse_seconds(const std::string &text, uint64_t &ns) {
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string &s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
        fraction.size() > 9 || whole.size() > 9)
        return false;
    fraction.resize(9, '0');
    ns = (whole.empty() ? 0 : std::stoull(whole)) * 1000000000ull + std::stoull(fraction);
    return ns > 0;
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
        } else if (a == "--active-timeout") {
            if (!value(v) || !parse_seconds(v, o.timeouts.active_ns))
                return usage_error("--active-timeout takes a positive number of seconds");
        } else if (a == "--inactive-timeout") {
            if (!value(v) || !parse_seconds(v, o.timeouts.inactive_ns))
                return usage_error("--inactive-timeout takes a positive number of seconds");
        } else if (a == "--ipfix") {
            if (!value(v)) return usage_error("--ipfix needs a collector address");
            o.ipfix = v;
        } else if (a == "--ipfix-enterprise") {
            if (!value(v) || v.empty() || v.size() > 10 ||
                v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(v) > 0xFFFFFFFFull)
                return usage_error("--ipfix-enterprise takes a number 0-4294967295");
            o.ipfix_enterprise = uint32_t(std::stoull(v));
        } else if (a == "--ipfix-elements") {
            o.ipfix_elements = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else {
            return usage_error("unknown argument " + a);
        }
    }
    if (o.input.empty()) return usage_error("no --input library given");
    return 0;
}

using host::writable_copy;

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

    // The collector is checked before any plug-in starts, so a bad address
    // ends the run before an input is opened or anything is sent.
    host::FieldRegistry registry;
    host::ipfix::Options ipfix_options;
    ipfix_options.enterprise_number = o.ipfix_enterprise;
    std::string error;
    std::unique_ptr<host::ipfix::Exporter> ipfix;
    if (o.ipfix && !o.ipfix_elements) {
        ipfix = host::ipfix::open_udp_exporter(*o.ipfix, &registry, zembrat_mac_offset,
                                               ipfix_options, error);
        if (!ipfix) {
            std::fprintf(stderr, "zembrat-host: %s\n", error.c_str());
            return 2;
        }
    }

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

    if (o.ipfix_elements) {
        host::ipfix::print_element_table(std::cout, &registry, zembrat_mac_offset != 0,
                                         ipfix_options);
        return 0;
    }

    host::FlowTable flows(record_size);
    host::FlowTimeouts timeouts(o.timeouts);
    host::FlowPrinter printer(stdout, o.format, registry, zembrat_mac_offset != 0);
    host::ProgressCounters counters;
    std::unique_ptr<host::Progress> progress;
    if (host::Progress::wanted(STDERR_FILENO, o.quiet))
        progress = std::make_unique<host::Progress>(STDERR_FILENO, counters);

    uint64_t packets_read = 0, not_taken = 0, exported = 0, in_flows = 0;
    bool ipfix_warned = false;
    auto warn = [&](const std::string &text) {
        if (progress) progress->message(text);
        else std::fprintf(stderr, "%s\n", text.c_str());
    };
    // The first failure to send is reported once; the run goes on.
    auto ipfix_failed = [&] {
        if (ipfix_warned) return;
        warn("zembrat-host: " + ipfix->error() + " (the run goes on)");
        ipfix_warned = true;
    };
    // One exported flow: printed, sent, then gone from the table.
    auto export_flow = [&](size_t i) {
        const void *r = flows.record(i);
        printer.add(r, flows.key(i));
        if (ipfix && !ipfix->add(r)) ipfix_failed();
        ++exported;
        in_flows += host::record_field<uint32_t>(r, FR_PACKETS);
        flows.remove(i);
    };
    // Flows exported together go out sorted by time_first, then key, so the
    // order depends on the input alone.
    std::vector<size_t> batch;
    auto export_batch = [&] {
        std::sort(batch.begin(), batch.end(), [&](size_t a, size_t b) {
            uint64_t ta = host::record_field<uint64_t>(flows.record(a), FR_TIME_FIRST);
            uint64_t tb = host::record_field<uint64_t>(flows.record(b), FR_TIME_FIRST);
            return ta != tb ? ta < tb : flows.key(a) < flows.key(b);
        });
        for (size_t i : batch) export_flow(i);
        batch.clear();
    };

    // One packet's record folded into its flow, in packet order: a flow
    // that timed out before this packet is exported and the packet starts
    // the next flow of its key. `i` is the flow of `key` (SIZE_MAX: none).
    // Returns whether the table changed (a flow added or removed).
    auto fold = [&](void *record, uint64_t key, size_t i) {
        bool changed = false;
        const uint64_t t = host::record_field<uint64_t>(record, FR_TIME_FIRST);
        if (i != SIZE_MAX &&
            timeouts.expiry(host::flow_times(flows.record(i)), t) != host::Expiry::none) {
            export_flow(i);
            i = SIZE_MAX;
        }
        if (i == SIZE_MAX) {
            i = flows.insert(key, record);
            changed = true;
            for (const auto &p : processes) p.kind.create(p.context, flows.record(i));
        } else {
            void *target = flows.record(i);
            host::set_record_field<uint32_t>(target, FR_PACKETS, host::record_field<uint32_t>(target, FR_PACKETS) + 1);
            uint64_t last = host::record_field<uint64_t>(record, FR_TIME_LAST);
            if (last > host::record_field<uint64_t>(target, FR_TIME_LAST))
                host::set_record_field<uint64_t>(target, FR_TIME_LAST, last);
            for (const auto &p : processes) p.kind.update(p.context, target, record);
        }
        if (timeouts.sweep_due(t)) {
            for (size_t j = 0; j < flows.slot_count(); ++j)
                if (flows.live(j) && timeouts.expiry(host::flow_times(flows.record(j)),
                                                     timeouts.now()) != host::Expiry::none) {
                    batch.push_back(j);
                    changed = true;
                }
            export_batch();
            if (ipfix && !ipfix->flush()) ipfix_failed();
        }
        counters.flows.store(flows.size(), std::memory_order_relaxed);
        counters.exported.store(exported, std::memory_order_relaxed);
        return changed;
    };

    // The packets are read in groups of up to kGroup. With many flows the
    // table's index slot and record of a packet are rarely in the cache, and
    // one packet after another those misses would come one at a time; looking
    // the whole group up first lets them overlap. The records are then folded
    // strictly in the order read, so flows, exports and the calls of the
    // process kinds are the same as one packet at a time: a record is
    // complete once its read returns (a process kind sees records only), and
    // a lookup is repeated once the table has changed within the group. A
    // read that returns no packet (idle live input) or the stop signal ends
    // the group at once: no packet waits for more to arrive.
    constexpr size_t kGroup = 16;
    const size_t words = (record_size + 7) / 8;
    std::vector<uint64_t> records(words * kGroup), keys(kGroup);
    std::vector<size_t> found(kGroup);
    while (!g_stop) {
        size_t got = 0;
        bool idle = false;
        while (got < kGroup && !g_stop) {
            void *record = records.data() + got * words;
            std::memset(record, 0, record_size);
            uint64_t key = input.input.get_flow(input_context, record);
            if (host::record_field<uint32_t>(record, FR_PACKETS) != 1) {  // no packet read
                idle = true;
                break;
            }
            ++packets_read;
            counters.packets.store(packets_read, std::memory_order_relaxed);
            if (key == 0 || key == 1) {
                ++not_taken;
                continue;
            }
            keys[got++] = key;
        }
        for (size_t k = 0; k < got; ++k) flows.prefetch(keys[k]);
        for (size_t k = 0; k < got; ++k) {
            found[k] = flows.find(keys[k]);
            if (found[k] != SIZE_MAX) flows.prefetch_record(found[k]);
        }
        bool changed = false;
        for (size_t k = 0; k < got; ++k) {
            size_t i = changed ? flows.find(keys[k]) : found[k];
            if (fold(records.data() + k * words, keys[k], i)) changed = true;
        }
        // The input is idle: what is ready goes to the collector now.
        if (idle && ipfix && !ipfix->flush()) ipfix_failed();
    }

    // End of input: every flow left is exported.
    for (size_t j = 0; j < flows.slot_count(); ++j)
        if (flows.live(j)) batch.push_back(j);
    export_batch();
    bool ipfix_ok = true;
    if (ipfix) {
        if (!ipfix->flush() && !ipfix_warned) warn("zembrat-host: " + ipfix->error());
        ipfix_ok = ipfix->records_sent() == exported;
    }
    if (progress) progress->stop();

    printer.finish();
    std::FILE *summary = o.format == host::OutputFormat::Table ? stdout : stderr;
    if (summary == stdout) std::fprintf(summary, "\n");
    if (summary == stdout || !o.quiet)
        std::fprintf(summary, "packets read: %llu, flows: %llu, in flows: %llu, not taken: %llu\n",
                     static_cast<unsigned long long>(packets_read),
                     static_cast<unsigned long long>(exported),
                     static_cast<unsigned long long>(in_flows),
                     static_cast<unsigned long long>(not_taken));
    std::fflush(stdout);
    if (ipfix) {
        if (!o.quiet || !ipfix_ok)
            std::fprintf(stderr, "ipfix: %llu of %llu flows sent in %llu messages to %s\n",
                         static_cast<unsigned long long>(ipfix->records_sent()),
                         static_cast<unsigned long long>(exported),
                         static_cast<unsigned long long>(ipfix->messages_sent()), o.ipfix->c_str());
        if (!ipfix_ok) return 1;
    }
    return 0;
}
