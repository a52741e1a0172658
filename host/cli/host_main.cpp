// zembrat-host: the stand-in flow exporter. Loads the plug-ins by path,
// wires the input, the process kinds and the sinks (printer, statistics,
// IPFIX exporter) to one flow meter, runs it until the input ends or a stop
// signal, closes the input and writes the summary.
#include <GeoIP.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/eof_sleep.h"
#include "host/services/field_registry.h"
#include "host/output/field_selection.h"
#include "host/output/field_values.h"
#include "host/meter/flow_meter.h"
#include "host/output/flow_printer.h"
#include "host/services/flow_record.h"
#include "host/cli/host_options.h"
#include "host/output/ipfix_collector.h"
#include "host/output/ipfix_file.h"
#include "host/meter/plugin_loader.h"
#include "host/cli/progress.h"
#include "host/output/report/report_sink.h"
#include "host/output/report/slice_sink.h"
#include "host/output/stats_sink.h"
#include "host/cli/stop_signals.h"

namespace {

using host::writable_copy;

int fail(const std::string &text) {
    std::fprintf(stderr, "zembrat-host: %s\n", text.c_str());
    return 1;
}

// The input library and the process kinds to run with it; 0, or the exit
// status with the message written.
int load_plugins(const host::Options &o, std::vector<host::PluginLibrary> &libraries,
                 std::vector<host::ProcessKind> &kinds) {
    std::string error;
    libraries.resize(1 + o.processes.size());
    if (!host::load_plugin(o.input, libraries[0], error)) return fail(o.input + ": " + error);
    if (!libraries[0].has_input()) return fail(o.input + " has no input kind");
    if (libraries[0].has_process() && !o.no_process) kinds.push_back(libraries[0].process);
    for (size_t i = 0; i < o.processes.size(); ++i) {
        host::PluginLibrary &lib = libraries[i + 1];
        if (!host::load_plugin(o.processes[i], lib, error)) return fail(o.processes[i] + ": " + error);
        if (!lib.has_process()) return fail(o.processes[i] + " has no process kind");
        // The same library named twice is one plug-in (dlopen shares the handle).
        bool seen = false;
        for (const auto &k : kinds) seen = seen || k.init == lib.process.init;
        if (!seen) kinds.push_back(lib.process);
    }
    return 0;
}

// Ends the input at the end of every run that started it; a failure to
// close is reported and fails the run.
struct InputSession {
    host::InputKind kind;
    std::string path;
    void *context = nullptr;
    int close() {
        if (context == nullptr || kind.shutdown == nullptr) return 0;
        int rc = kind.shutdown(context);
        context = nullptr;
        if (rc == 0) return 0;
        std::fprintf(stderr, "zembrat-host: plugin_input_shutdown of %s returned %d\n", path.c_str(), rc);
        return 1;
    }
    ~InputSession() { close(); }
};

// A plug-in that did not start has written its own message; its help text
// says which parameters it takes.
int did_not_start(const std::string &what, const PluginDescriptor *desc) {
    fail(what + " did not start");
    if (desc != nullptr && desc->help != nullptr && *desc->help != 0)
        std::fprintf(stderr, "its help (%s):\n%s\n", desc->name ? desc->name : "", desc->help);
    return 1;
}

void write_summary(std::FILE *out, const host::MeterCounts &c) {
    std::fprintf(out,
                 "packets read: %llu, flows: %llu, in flows: %llu, not taken: %llu"
                 " (not read as IPv4 or IPv6)\n",
                 static_cast<unsigned long long>(c.packets_read), static_cast<unsigned long long>(c.exported),
                 static_cast<unsigned long long>(c.in_flows), static_cast<unsigned long long>(c.not_taken));
}

// After the table on standard output; on standard error with the other
// formats, and when standard output has failed. A summary that cannot be
// written to standard output goes to standard error instead; the return is
// the exit status that failure gives (0: written): 1, or 128 + SIGPIPE,
// quietly, when the reader of a pipe has gone.
int print_summary(const host::Options &o, const host::MeterCounts &c, bool stdout_lost) {
    const bool table = o.format == host::OutputFormat::Table;
    if (!table || stdout_lost) {
        if (table || !o.quiet) write_summary(stderr, c);
        return 0;
    }
    std::fprintf(stdout, "\n");
    write_summary(stdout, c);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    const int why = errno;
    if (why != EPIPE) std::fprintf(stderr, "zembrat-host: writing the summary failed: %s\n", std::strerror(why));
    write_summary(stderr, c);
    return why == EPIPE ? 128 + SIGPIPE : 1;
}

// What reached the collector and the IPFIX file; said with --quiet too when
// anything is missing.
void print_export_summary(const host::Options &o, uint64_t exported,
                          const host::ipfix::UdpExporter *udp, const host::ipfix::IpfixFile *file) {
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (udp) {
        const uint64_t refused = udp->messages_refused(), failed = udp->messages_failed();
        const bool all = udp->records_sent() == exported && refused == 0 && failed == 0;
        if (!o.quiet || !all) {
            std::fprintf(stderr, "ipfix: %llu of %llu flows sent in %llu messages to %s",
                         n(udp->records_sent()), n(exported), n(udp->messages_sent()),
                         udp->collector().c_str());
            if (refused != 0 || failed != 0)
                std::fprintf(stderr, "; %llu messages refused (port unreachable), %llu failed",
                             n(refused), n(failed));
            std::fprintf(stderr, "\n");
        }
    }
    if (file && (!o.quiet || file->records_written() != exported))
        std::fprintf(stderr, "ipfix-file: %llu of %llu flows written in %llu messages to %s\n",
                     n(file->records_written()), n(exported), n(file->messages_written()),
                     file->path().c_str());
}

}  // namespace

int main(int argc, char **argv) {
    host::Options o;
    if (int rc = host::parse_options(argc, argv, o); rc != 0) return rc == 1 ? 0 : rc;
    host::g_skip_sleep = !o.eof_wait;
    if (o.mac_offset_zero) zembrat_mac_offset = 0;
    const uint64_t mac_offset = zembrat_mac_offset;

    // The collector is checked before any plug-in starts, so a bad address
    // ends the run before an input is opened or anything is sent.
    host::FieldRegistry registry;
    host::ipfix::Options ipfix_options;
    ipfix_options.enterprise_number = o.ipfix_enterprise;
    std::string error;
    std::unique_ptr<host::ipfix::UdpExporter> ipfix;
    if (o.ipfix && !o.ipfix_elements) {
        ipfix = host::ipfix::open_udp_exporter(*o.ipfix, &registry, mac_offset, ipfix_options, error);
        if (!ipfix) {
            fail(error);
            return 2;
        }
    }
    std::unique_ptr<host::ipfix::IpfixFile> ipfix_file;
    if (o.ipfix_file && !o.ipfix_elements) {
        ipfix_file = host::ipfix::IpfixFile::open(*o.ipfix_file, &registry, mac_offset, ipfix_options, error);
        if (!ipfix_file) {
            fail(error);
            return 2;
        }
    }

    std::vector<host::PluginLibrary> libraries;
    std::vector<host::ProcessKind> kinds;
    if (int rc = load_plugins(o, libraries, kinds); rc != 0) return rc;
    const host::InputKind &input = libraries[0].input;

    // Record layout: the base, then each kind's extension block, 8-aligned.
    size_t record_size = host::kBaseSize;
    const int32_t input_offset = int32_t(record_size);
    record_size += host::align8(input.desc()->extension_size);
    for (const auto &k : kinds) record_size += host::align8(k.desc()->extension_size);

    // Before any process init: a process plug-in opens its databases there.
    if (o.geoip_dir) GeoIP_setup_custom_directory(writable_copy(*o.geoip_dir));

    host::install_stop_handlers();
    // A reader of standard output that goes away (`| head`) gives a failed
    // write (EPIPE) instead of killing the host, so the run still ends as a
    // run does: the flows left go to the collector, the input is closed.
    std::signal(SIGPIPE, SIG_IGN);
    InputSession session{input, o.input};
    char *input_params = o.input_params ? writable_copy(*o.input_params) : nullptr;
    session.context = input.init(input_params, &registry, nullptr, input_offset);
    if (session.context == nullptr) return did_not_start("input plug-in " + o.input, input.desc());
    std::vector<host::ProcessPlugin> processes;
    for (const auto &k : kinds) {
        void *context = k.init(writable_copy(o.process_params));
        if (context == nullptr) return did_not_start(std::string("process plug-in ") + k.desc()->name, k.desc());
        processes.push_back({k, context});
    }
    if (o.ipfix_elements) {
        host::ipfix::print_element_table(std::cout, &registry, mac_offset != 0, ipfix_options);
        std::cout.flush();
        int status = session.close();
        if (!std::cout) return fail(std::string("writing the element table failed: ") + std::strerror(errno));
        return status;
    }

    host::MeterSettings settings;
    settings.timeouts = o.timeouts;
    host::FlowMeter meter(record_size, std::move(processes), settings);
    // The plug-ins have registered their fields: the names --fields and
    // --stats may use are known from here on.
    host::FieldValues values(registry, mac_offset);
    std::optional<std::vector<host::SelectedField>> fields;
    if (o.fields) {
        fields.emplace();
        if (!host::resolve_fields(*o.fields, values.catalog(), *fields, error)) {
            fail(error);
            return 2;
        }
    }
    std::unique_ptr<host::StatsSink> stats;
    std::FILE *stats_out = stdout;
    if (o.stats) {
        host::StatsSettings s{{}, o.top, o.order, o.format == host::OutputFormat::Table};
        if (!host::resolve_stats_key(*o.stats, values.catalog(), s.key, error)) {
            fail(error);
            return 2;
        }
        // csv and json keep standard output for the flows alone.
        const bool for_programs = o.format == host::OutputFormat::Csv || o.format == host::OutputFormat::Json;
        stats_out = for_programs ? stderr : stdout;
        stats = std::make_unique<host::StatsSink>(stats_out, values, std::move(s));
    }
    // --interval with --stats: the time slices, which take standard output
    // from the flows with csv and json.
    std::unique_ptr<host::SliceSink> slices;
    const bool slices_for_programs = o.format == host::OutputFormat::Csv || o.format == host::OutputFormat::Json;
    if (stats && o.interval_ns) {
        const host::SliceOutput output = o.format == host::OutputFormat::Csv    ? host::SliceOutput::Csv
                                         : o.format == host::OutputFormat::Json ? host::SliceOutput::Json
                                                                                : host::SliceOutput::People;
        host::SliceSettings s{{}, *o.interval_ns, o.top, o.order, output};
        host::resolve_stats_key(*o.stats, values.catalog(), s.key, error);
        slices = std::make_unique<host::SliceSink>(slices_for_programs ? stdout : stats_out, values, std::move(s),
                                                   &stats->stats());
    }
    std::unique_ptr<host::ReportSink> report;
    if (o.report) {
        host::ReportSettings r{*o.report, host::describe_input(o.input, o.input_params), o.top, o.order,
                               o.interval_ns.value_or(0), o.stats, &meter.counts(), &host::parser_declines()};
        if (!(report = host::ReportSink::open(values, std::move(r), error))) {
            fail(error);
            return 2;
        }
        if (!report->chart().available())
            std::fprintf(stderr, "zembrat-host: --report: no charts, the page will have its tables only (%s)\n",
                         report->chart().missing.c_str());
    }
    host::FlowPrinter printer(stdout, slices && slices_for_programs ? host::OutputFormat::None : o.format, values,
                              std::move(fields));
    meter.add_sink(printer);
    if (stats) meter.add_sink(*stats);
    if (slices) meter.add_sink(*slices);
    if (report) meter.add_sink(*report);
    if (ipfix) meter.add_sink(*ipfix);
    if (ipfix_file) meter.add_sink(*ipfix_file);
    std::unique_ptr<host::Progress> progress;
    if (host::Progress::wanted(STDERR_FILENO, o.quiet))
        progress = std::make_unique<host::Progress>(STDERR_FILENO, meter.progress());
    // Each sink's first failure, said once. A closed pipe is no fault; any
    // other failure fails the run, and one that cannot recover ends it.
    bool ending = false, fault = false, stdout_lost = false, reader_gone = false;
    meter.on_sink_error([&](host::FlowSink &sink) {
        if (&sink == stats.get() && stats_out == stdout) stdout_lost = true;
        if (&sink == &printer) {
            stdout_lost = true;
            reader_gone = printer.reader_gone();
            if (reader_gone) return;
        }
        fault = true;
        std::string text = "zembrat-host: " + sink.error();
        if (!ending) text += sink.may_recover() ? " (the run goes on)" : " (the run ends)";
        if (progress) progress->message(text);
        else std::fprintf(stderr, "%s\n", text.c_str());
    });

    meter.run({input.get_flow, session.context}, host::g_stop_signal);
    if (progress) progress->stop();
    ending = true;
    meter.finish();
    int status = session.close();
    const int summary_status = print_summary(o, meter.counts(), stdout_lost);
    print_export_summary(o, meter.counts().exported, ipfix.get(), ipfix_file.get());
    if (fault || status != 0 || summary_status == 1) return 1;
    if (summary_status != 0) reader_gone = true;
    if (int stopped = host::stop_exit_status(); stopped != 0) return stopped;
    // The reader of a pipe stopped the run: what a tool killed by SIGPIPE
    // would give.
    return reader_gone ? 128 + SIGPIPE : 0;
}
