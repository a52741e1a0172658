// zembrat-host: the stand-in flow exporter. Loads the plug-ins by name or
// path, wires the input, the process kinds and the sinks (printer,
// statistics, IPFIX exporter) to one flow meter, runs it until the input
// ends or a stop signal (with several files: each file's input started,
// read to its end and shut down in turn, into the same flow table), and
// writes the summary.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/cli/capture_incomplete.h"
#include "host/cli/eof_sleep.h"
#include "host/cli/exit_status.h"
#include "host/cli/geoip_dir.h"
#include "host/cli/host_options.h"
#include "host/cli/packet_limit.h"
#include "host/cli/plugins.h"
#include "host/cli/progress.h"
#include "host/cli/read_sources.h"
#include "host/cli/run_summary.h"
#include "host/cli/stop_signals.h"
#include "host/cli/terminal_width.h"
#include "host/meter/flow_meter.h"
#include "host/meter/record_layout.h"
#include "host/cli/build_sinks.h"
#include "host/output/tunnel_presentation.h"
#include "host/services/field_registry.h"
#include "host/services/packet_filter.h"

int main(int argc, char **argv) {
    host::Options o;
    if (int rc = host::parse_options(argc, argv, o); rc != 0) return rc == 1 ? 0 : rc;
    host::tunnel::register_presentation();  // the tunnel plug-in's fields, for people and for JSON
    host::g_skip_eof_wait = !o.eof_wait;
    host::RecordLayout layout(!o.mac_offset_zero);

    // The filter and the collector are checked before any plug-in starts,
    // so a bad expression or address ends the run before an input is
    // opened or anything is sent.
    std::string error;
    if (o.filter && !host::set_packet_filter(*o.filter, error)) {
        host::fail("filter \"" + *o.filter + "\": " + error);
        return 2;
    }
    host::FieldRegistry registry;
    host::Sinks sinks;
    if (!host::open_ipfix_sinks(o.output, registry, layout.mac_offset(), sinks, error)) {
        host::fail(error);
        return 2;
    }
    std::vector<std::string> files;
    if (!host::expand_read_arguments(o.read, files, error)) return host::fail(error);

    std::vector<host::PluginLibrary> libraries;
    std::vector<host::ProcessKind> kinds;
    if (int rc = host::load_plugins(o, libraries, kinds); rc != 0) return rc;
    // The parameter strings of the inputs the run starts in turn: the one
    // given, or one per file of -r, or the interface of -i, built for the
    // plug-in loaded. The plug-in's help follows a failure to start only
    // for a string the user wrote.
    const bool short_form = !files.empty() || o.interface;
    std::vector<std::optional<std::string>> inputs{o.input_params};
    if (short_form) {
        std::vector<std::string> params;
        const PluginDescriptor *desc = libraries[0].input.desc();
        if (!host::short_form_params(desc ? desc->name : nullptr, files, o.interface, params, error)) {
            host::fail(error);
            return 2;
        }
        inputs.assign(params.begin(), params.end());
    }
    host::InputPlugin input(libraries[0].input, libraries[0].path);
    const int32_t input_offset = layout.add_block(libraries[0].input.desc()->extension_size);
    for (const auto &k : kinds) layout.add_block(k.desc()->extension_size);

    // Before any process init: a process plug-in opens its databases there.
    if (o.geoip_dir) host::use_geoip_directory(*o.geoip_dir);

    host::install_stop_handlers();
    // A reader of standard output that goes away (`| head`) gives a failed
    // write (EPIPE) instead of killing the host, so the run still ends as a
    // run does: the flows left go to the collector, the input is shut down.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);  // past `ulimit -f` a write fails (EFBIG), as on a full disk
    // The first input that starts registers the fields the run prints; a
    // file of several that does not start is said and skipped. (The tunnel
    // plug-in registers its fields before it looks at its parameters, so a
    // start that failed leaves them behind.)
    host::ExitStatus exit_status;
    size_t next_input = 0;
    for (int rc = 1; rc != 0;) {
        registry.fields.clear();
        rc = input.init(inputs[next_input], registry, input_offset, !short_form);
        ++next_input;
        if (rc != 0 && next_input == inputs.size()) return rc;
        exit_status.add(rc);
    }
    std::vector<host::ProcessPlugin> processes;
    if (int rc = host::init_processes(kinds, o.process_params, processes); rc != 0) return rc;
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
    if (o.max_flows) settings.max_flows = *o.max_flows;
    host::FlowMeter meter(layout.size(), std::move(processes), settings);
    // The plug-ins have registered their fields: the names --fields and
    // --stats may use are known from here on.
    // The default table fits the terminal it goes to; the columns of the
    // fields a process kind writes need that kind to run; relative times
    // count from the meter's first packet.
    o.output.terminal_columns = host::terminal_columns(STDOUT_FILENO);
    host::RunFacts facts;
    facts.input_process = std::any_of(kinds.begin(), kinds.end(), [&](const host::ProcessKind &k) {
        return libraries[0].has_process() && k.init == libraries[0].process.init;
    });
    facts.first_packet = [&meter] { return meter.first_packet_time(); };
    facts.input = host::describe_input(o.input, o.input_params);
    facts.counts = &meter.counts();
    facts.declines = &host::parser_declines();
    if (!host::build_sinks(o.output, registry, layout.mac_offset(), facts, sinks, error)) {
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

    // One flow table for every input: the flows of one file go on into the
    // next. The end of a file (its reader's SIGQUIT) starts the next one; a
    // stop from outside, -c's count or a failed output ends the run.
    host::PacketLimit limit(o.packet_limit);
    host::FieldRegistry later_fields;  // each start registers the same fields again
    for (;;) {
        meter.run(limit.wrap(input.flow_input()), host::g_stop_signal);
        exit_status.add(input.shutdown());
        if (limit.reached() || meter.ended_by_sink() || next_input == inputs.size() || !host::next_input())
            break;
        int rc = 1;
        while (rc != 0 && next_input < inputs.size()) {
            rc = input.init(inputs[next_input++], later_fields, input_offset, false);
            exit_status.add(rc);
        }
        if (rc != 0) break;
    }
    if (progress) progress->stop();
    finishing = true;
    meter.finish();
    if (host::g_capture_incomplete) exit_status.add(host::ExitStatus::kFailed);
    exit_status.add(host::print_summary(o, meter.counts(), stdout_lost));
    host::print_export_summary(o, meter.counts().exported, sinks);
    exit_status.add(host::stop_exit_status(meter.counts().idle_reads > 0));
    return exit_status.status();
}
