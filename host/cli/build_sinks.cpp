/*
 * Turns the output options into sink objects owned by one Sinks, in which an output not asked for
 * stays a null pointer. open_ipfix_sinks runs first and needs only the registry's address;
 * build_sinks runs once the plug-ins have filled that registry, because it resolves field names
 * against it. The FieldValues made there is shared by the printer, statistics, slices and report.
 * The caller then passes the result of in_order to the flow meter, and asks writes_stdout when a
 * sink fails.
 */
#include "host/cli/build_sinks.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "host/output/field_selection.h"
#include "host/output/presentation.h"

namespace host {

// The pointers are borrowed: they hold only while this Sinks keeps its objects, and a sink made
// later is not in a list already returned.
std::vector<FlowSink *> Sinks::in_order() const {
    std::vector<FlowSink *> all;
    for (FlowSink *sink : std::initializer_list<FlowSink *>{printer.get(), stats.get(), slices.get(),
                                                           report.get(), ipfix.get(), ipfix_file.get()})
        if (sink != nullptr) all.push_back(sink);
    return all;
}

// Compares addresses, so a sink that was not made never matches. The printer counts even when its
// format prints nothing.
bool Sinks::writes_stdout(const FlowSink &sink) const {
    return &sink == printer.get() || (&sink == stats.get() && stats_out == stdout) ||
           (&sink == slices.get() && slices_out == stdout);
}

bool open_ipfix_sinks(const OutputOptions &options, const FieldRegistry &registry, uint64_t mac_offset,
                      Sinks &sinks, std::string &error) {
    sinks.ipfix_options.enterprise_number = options.ipfix_enterprise;
    sinks.ipfix_options.observation_domain = options.ipfix_domain;
    sinks.ipfix_options.known_fields = &presentations();
    // The options above are filled before this return because the element table is printed with
    // them.
    if (options.ipfix_elements) return true;
    if (options.ipfix) {
        // The registry is still empty here and is passed by address, so it must outlive the
        // exporter.
        sinks.ipfix = ipfix::open_udp_exporter(*options.ipfix, &registry, mac_offset, sinks.ipfix_options, error);
        if (!sinks.ipfix) return false;
    }
    if (options.ipfix_file) {
        sinks.ipfix_file = ipfix::IpfixFile::open(*options.ipfix_file, &registry, mac_offset, sinks.ipfix_options,
                                                  error);
        if (!sinks.ipfix_file) return false;
    }
    return true;
}

bool build_sinks(const OutputOptions &options, const FieldRegistry &registry, uint64_t mac_offset,
                 const RunFacts &facts, Sinks &sinks, std::string &error) {
    // Made first, since everything below resolves names in its catalog or keeps reading through
    // it.
    sinks.values = std::make_unique<FieldValues>(registry, mac_offset, presentations(),
                                                 ValueSettings{options.time, facts.first_packet, facts.input_process});
    // Stays nullopt without --fields, which the printer can tell from a list that was given.
    std::optional<std::vector<SelectedField>> fields;
    if (options.fields) {
        fields.emplace();
        if (!resolve_fields(*options.fields, sinks.values->catalog(), *fields, error)) return false;
    }
    // csv and json keep standard output for the flows alone, or, with
    // --interval, for the time slices in their place.
    const bool for_programs = options.format == OutputFormat::Csv || options.format == OutputFormat::Json;
    if (options.stats) {
        StatsSettings settings{{}, options.top, options.order, options.format == OutputFormat::Table};
        if (!resolve_stats_key(*options.stats, sinks.values->catalog(), settings.key, error)) return false;
        // With csv or json the statistics move to standard error, so they cannot mix with the
        // output a program reads.
        sinks.stats_out = for_programs ? stderr : stdout;
        sinks.stats = std::make_unique<StatsSink>(sinks.stats_out, *sinks.values, std::move(settings));
    }
    // An interval without --stats makes no slices; the report still gets it.
    if (sinks.stats && options.interval_ns) {
        const SliceOutput output = options.format == OutputFormat::Csv    ? SliceOutput::Csv
                                   : options.format == OutputFormat::Json ? SliceOutput::Json
                                                                          : SliceOutput::People;
        SliceSettings settings{{}, *options.interval_ns, options.top, options.order, output};
        // The result is not checked: the same key has just been resolved against the same catalog
        // for the statistics.
        resolve_stats_key(*options.stats, sinks.values->catalog(), settings.key, error);
        sinks.slices_out = for_programs ? stdout : sinks.stats_out;
        // The slices get a pointer into the statistics sink. Sinks declares stats before slices,
        // so it is destroyed after them.
        sinks.slices = std::make_unique<SliceSink>(sinks.slices_out, *sinks.values, std::move(settings),
                                                   &sinks.stats->stats());
    }
    if (options.report) {
        ReportSettings settings{*options.report, facts.input, options.top, options.order,
                                options.interval_ns.value_or(0), options.stats, facts.counts, facts.declines};
        if (!(sinks.report = ReportSink::open(*sinks.values, std::move(settings), error))) return false;
        // Lack of charts is only a warning, and the report is still written with its tables.
        if (!sinks.report->chart().available())
            std::fprintf(stderr, "zembrat-host: --report: no charts, the page will have its tables only (%s)\n",
                         sinks.report->chart().missing.c_str());
    }
    // With csv, --stats and --interval, the slices own standard output and the printer gets None;
    // with a table, both print there. This is why the printer is made last.
    const OutputFormat printed = sinks.slices && for_programs ? OutputFormat::None : options.format;
    sinks.printer = std::make_unique<FlowPrinter>(stdout, printed, *sinks.values, std::move(fields),
                                                  options.terminal_columns);
    return true;
}

}  // namespace host
