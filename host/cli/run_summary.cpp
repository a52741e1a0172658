/*
 * Writes the closing counts of a run and the delivery totals of its IPFIX sinks. print_summary()
 * chooses the stream from the output format and turns a failed write into an exit status.
 * print_export_summary() compares what each sink delivered with the number of flows exported, and
 * has no effect on the status.
 */
#include "host/cli/run_summary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cli/exit_status.h"
#include "host/services/packet_filter.h"

namespace host {

namespace {

// With -f the packets not taken are those the filter rejected and the rest,
// which the parser did not read as IP (or a plug-in did not hand it).
void write_summary(std::FILE *out, const Options &o, const MeterCounts &c) {
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(out, "packets read: %llu, flows: %llu, in flows: %llu, not taken: %llu", n(c.packets_read),
                 n(c.exported), n(c.in_flows), n(c.not_taken));
    if (o.filter) {
        const uint64_t filtered = packets_filtered();
        // With 100 not taken and 70 filtered, 30 were not read as IP. The subtraction is unsigned,
        // so it relies on filtered packets being counted in not_taken too.
        std::fprintf(out, " (%llu filtered, %llu not read as IPv4 or IPv6)\n", n(filtered),
                     n(c.not_taken - filtered));
    } else {
        std::fprintf(out, " (not read as IPv4 or IPv6)\n");
    }
    // Flows cut short by the table's ceiling, not by their timeouts.
    if (c.exported_early != 0)
        std::fprintf(out, "exported early, table full: %llu (at most %llu flows open, --max-flows)\n",
                     n(c.exported_early), n(o.max_flows.value_or(kDefaultMaxFlows)));
}

}  // namespace

int print_summary(const Options &o, const MeterCounts &c, bool stdout_lost) {
    const bool table = o.output.format == OutputFormat::Table;
    if (!table || stdout_lost) {
        // The table format gets here only when standard output is lost, and then the summary is
        // written even with --quiet.
        if (table || !o.quiet) write_summary(stderr, o, c);
        return 0;
    }
    std::fprintf(stdout, "\n");
    write_summary(stdout, o, c);
    // Output is buffered, so a failed write may show only at the flush; ferror also catches an
    // error from an earlier write.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    // Saved at once, because the fprintf calls below may change errno.
    const int why = errno;
    if (why != EPIPE) std::fprintf(stderr, "zembrat-host: writing the summary failed: %s\n", std::strerror(why));
    write_summary(stderr, o, c);
    return why == EPIPE ? ExitStatus::kReaderGone : ExitStatus::kFailed;
}

void print_export_summary(const Options &o, uint64_t exported, const Sinks &sinks) {
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (const ipfix::UdpExporter *udp = sinks.ipfix.get()) {
        const uint64_t refused = udp->messages_refused(), failed = udp->messages_failed();
        // Matching record counts are not enough: 1000 of 1000 sent with one message refused still
        // prints the line under --quiet.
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
    const ipfix::IpfixFile *file = sinks.ipfix_file.get();
    // The file has no refused or failed counts to check, so only a difference in records overrides
    // --quiet.
    if (file && (!o.quiet || file->records_written() != exported))
        std::fprintf(stderr, "ipfix-file: %llu of %llu flows written in %llu messages to %s\n",
                     n(file->records_written()), n(exported), n(file->messages_written()),
                     file->path().c_str());
}

}  // namespace host
