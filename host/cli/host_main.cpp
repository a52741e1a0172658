// zembrat-host: the stand-in flow exporter. Loads the plug-ins by path,
// wires the input, the process kinds and the sinks (printer, statistics,
// IPFIX exporter) to one flow meter, runs it until the input ends or a stop
// signal, shuts the input down and writes the summary.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/eof_sleep.h"
#include "host/cli/exit_status.h"
#include "host/cli/geoip_dir.h"
#include "host/cli/host_options.h"
#include "host/cli/plugins.h"
#include "host/cli/progress.h"
#include "host/cli/run_summary.h"
#include "host/cli/stop_signals.h"
#include "host/meter/flow_meter.h"
#include "host/meter/record_layout.h"
#include "host/output/build_sinks.h"
#include "host/output/tunnel_presentation.h"
#include "host/services/field_registry.h"

int main(int argc, char **argv) {
    host::Options o;
    if (int rc = host::parse_options(argc, argv, o); rc != 0) return rc == 1 ? 0 : rc;
    host::tunnel::register_presentation();  // the tunnel plug-in's fields, for people and for JSON
    host::g_skip_eof_wait = !o.eof_wait;
    host::RecordLayout layout(!o.mac_offset_zero);

    // The collector is checked before any plug-in starts, so a bad address
    // ends the run before an input is opened or anything is sent.
    host::FieldRegistry registry;
    host::Sinks sinks;
    std::string error;
    if (!host::open_ipfix_sinks(o.output, registry, layout.mac_offset(), sinks, error)) {
        host::fail(error);
        return 2;
    }

    std::vector<host::PluginLibrary> libraries;
    std::vector<host::ProcessKind> kinds;
    if (int rc = host::load_plugins(o, libraries, kinds); rc != 0) return rc;
    host::InputPlugin input(libraries[0].input, o.input);
    const int32_t input_offset = layout.add_block(libraries[0].input.desc()->extension_size);
    for (const auto &k : kinds) layout.add_block(k.desc()->extension_size);

    // Before any process init: a process plug-in opens its databases there.
    if (o.geoip_dir) host::use_geoip_directory(*o.geoip_dir);

    host::install_stop_handlers();
    // A reader of standard output that goes away (`| head`) gives a failed
    // write (EPIPE) instead of killing the host, so the run still ends as a
    // run does: the flows left go to the collector, the input is shut down.
    std::signal(SIGPIPE, SIG_IGN);
    if (int rc = input.init(o.input_params, registry, input_offset); rc != 0) return rc;
    std::vector<host::ProcessPlugin> processes;
    if (int rc = host::init_processes(kinds, o.process_params, processes); rc != 0) return rc;
    host::ExitStatus exit_status;
    if (o.output.ipfix_elements) {
        host::ipfix::print_elements(std::cout, o.output.elements_format, &registry, layout.mac_offset() != 0,
                                    sinks.ipfix_options);
        std::cout.flush();
        exit_status.add(input.shutdown());
        if (!std::cout)
            exit_status.add(host::fail(std::string("writing the element table failed: ") + std::strerror(errno)));
        return exit_status.status();
    }

    host::MeterSettings settings;
    settings.timeouts = o.timeouts;
    host::FlowMeter meter(layout.size(), std::move(processes), settings);
    // The plug-ins have registered their fields: the names --fields and
    // --stats may use are known from here on.
    if (!host::build_sinks(o.output, registry, layout.mac_offset(), sinks, error)) {
        host::fail(error);
        return 2;
    }
    for (host::FlowSink *sink : sinks.in_order()) meter.add_sink(*sink);
    std::unique_ptr<host::Progress> progress;
    if (host::Progress::wanted(STDERR_FILENO, o.quiet))
        progress = std::make_unique<host::Progress>(STDERR_FILENO, meter.progress());
    // Each sink's first failure, said once. A closed pipe is no fault; any
    // other failure fails the run, and one that cannot recover ends it.
    bool finishing = false, stdout_lost = false;
    meter.on_sink_error([&](host::FlowSink &sink) {
        if (sinks.writes_stdout(sink)) stdout_lost = true;
        if (&sink == sinks.printer.get() && sinks.printer->reader_gone()) {
            exit_status.add(host::ExitStatus::kReaderGone);
            return;
        }
        exit_status.add(host::ExitStatus::kFailed);
        std::string text = "zembrat-host: " + sink.error();
        if (!finishing) text += sink.may_recover() ? " (the run goes on)" : " (the run ends)";
        if (progress) progress->message(text);
        else std::fprintf(stderr, "%s\n", text.c_str());
    });

    meter.run(input.flow_input(), host::g_stop_signal);
    if (progress) progress->stop();
    finishing = true;
    meter.finish();
    exit_status.add(input.shutdown());
    exit_status.add(host::print_summary(o, meter.counts(), stdout_lost));
    host::print_export_summary(o, meter.counts().exported, sinks);
    exit_status.add(host::stop_exit_status());
    return exit_status.status();
}
