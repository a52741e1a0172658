/*
 * Turns the command line into one Options value and prints the help and version texts.
 * parse_options works in two passes: a getopt_long loop stores each value and checks it by itself,
 * then rules that involve several options run once the whole line is known. Errors go through
 * usage_error, whose return value is also the parser's result, so parsing ends at the first
 * mistake. The numeric helpers check the length and the digits of a text before converting it,
 * which keeps std::stoull from throwing on user input. getopt keeps its position in process-wide
 * variables, so two parses must not run at the same time.
 */
#include "host/cli/host_options.h"

#include <getopt.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/cli/plugin_search.h"

#ifndef ZEMBRAT_VERSION
// Used when the build does not define the macro. A definition from the build has to be a string
// literal as well, because print_version hands it to a %s.
#define ZEMBRAT_VERSION "(unversioned)"
#endif

namespace host {

namespace {

// The help text is a raw string, so quotes and backslashes stand as typed, but a closing
// parenthesis directly followed by a double quote would end it early. Defaults and option names
// are written out by hand here and nothing ties them to the parser: a changed option, limit or
// default needs its change in this text too. It holds a percent sign (in "kill %1"), so it must be
// printed as plain text and never used as a printf format.
constexpr const char *kUsage = R"(usage: zembrat-host [-r FILE]... [FILE]... [options]
       zembrat-host -i INTERFACE [options]
       zembrat-host --input PLUGIN [--input-params STR] [options]

Reads packets from capture files, a live interface or a capture card,
groups them into flows and prints each flow when it ends: when it started
and how long it lasted, protocol, outer addresses and ports, packets and
bytes, and with the tunnel plug-in the IPv6 flow carried inside (Teredo,
6to4, ISATAP, AYIYA, 6in4, 6over4) with its countries. It can count flows,
packets and bytes per value of any field (--stats) and send the flows to an
IPFIX collector such as nfcapd (--ipfix).

Questions it answers:
  Which tunnel mechanisms are in this capture, and how much does each carry?
    zembrat-host -r capture.pcap --stats TUN_TYPE
  Who are the top inner IPv6 talkers on a link, tunnels only?
    zembrat-host -i eth0 -f 'udp port 3544 or ip proto 41' \
                 --stats TUN_SRC_IPv6 --top 20
  Which Teredo servers are used, over a folder of rotated captures?
    zembrat-host -r /var/captures/ --stats teredo_server
  Keep the flows in nfdump's files and ask nfdump:
    mkdir -p flows
    nfcapd -b 127.0.0.1 -p 4739 -w ./flows &
    zembrat-host -r capture.pcap --format none --ipfix 127.0.0.1:4739
    kill %1 && nfdump -R ./flows -s proto   # nfcapd closes its file first

Input:
  -r FILE                read a capture file (pcap or pcapng; - is standard
                         input) with the tunnel plug-in, input and process
                         kinds. Several -r, or FILE arguments without -r, are
                         read in order as one run with one flow table: flows
                         go on from one file into the next. A folder stands
                         for the capture files in it, in name order (numbers
                         by their value: dump2 before dump10)
  -i INTERFACE           capture live on INTERFACE (root; Ctrl-C ends the run)
  -c N                   stop after N packets read
  -f, --filter EXPR      take only the frames EXPR lets through, a filter in
                         tcpdump's language ('udp port 3544 or ip proto 41'),
                         whatever the input (file, interface, card); the
                         others are not taken, "filtered" in the summary
  --input PLUGIN         the input plug-in: ip6tun (the default of -r and -i),
                         capture or dmacard, found beside zembrat-host, in its
                         installed plug-in folder or in a folder named in
                         ZEMBRAT_PLUGIN_PATH; or a library's path (plugin_type
                         1 or 5). A type-5 library is also used as a process
                         plug-in. -r and -i read through ip6tun or capture
  --input-params STR     its parameter string (absent: the plug-in gets null);
                         when the plug-in does not start, the host says why
                         where it can find out, and shows the plug-in's help
  --process PLUGIN       a further process plug-in, by name or path (type 4
                         or 5)
  --process-params STR   parameter string of every process kind (default empty)
  --no-process           do not use the process kind of a type-5 input library
  --geoip-dir DIR        look for GeoIP databases in DIR instead of the default
  --eof-wait             let the file readers wait 5 s before and 5 s after
                         signalling the end of a file, as in the real exporter;
                         by default the host skips those waits
  --no-eof-wait          accepted for old scripts; skipping is the default

Output (standard output):
  --format FMT           table (default), csv, json (one object per line) or
                         none; with --stats the default is none
  --fields LIST          the fields to print, comma-separated, in that order:
                         the host's (time_first time_last duration packets
                         bytes interface src_ip dst_ip protocol src_port
                         dst_port tcp_flags ip_version src_mac dst_mac), the
                         plug-ins' (TUN_TYPE, TUN_SRC_IPv6, ...) and the
                         derived ones (teredo_server teredo_client
                         teredo_client_port 6to4_ipv4 isatap_ipv4), or "all";
                         a wrong name lists every name there is
  --stats FIELD[/FIELD]  after the flows: flows, packets and bytes with their
                         shares per value of a field or of fields together
                         (TUN_TYPE, dst_ip/dst_port, teredo_server)
  --top N                how many values --stats shows (default 10)
  --order WHAT           sort --stats by bytes (default), packets or flows
  --interval SEC|auto    with --stats: packets and bytes per time slice of SEC
                         seconds (decimals allowed) and per value, after the
                         report; with --format csv or json these lines go to
                         standard output instead of the flows. A flow keeps no
                         per-packet times: its packets and bytes are spread
                         evenly over its duration. auto (the default of
                         --report): chosen from the capture's span, 10 ms up
                         to 1 h and more, 50 to 250 slices once the run lasts
                         over 0.5 s. Memory grows with slices x values
  --report FILE.html     at the end, write one self-contained page (no request
                         leaves it): the summary, bytes and packets over time
                         stacked by tunnel mechanism, and top-N tables (inner
                         addresses, Teredo servers and clients, 6to4 and
                         ISATAP IPv4 addresses, countries, inner protocols)
                         with exactly the numbers of --stats, --top and
                         --order applying; its data is JSON in
                         <script id="report-data">. Charts are drawn by
                         Debian's libjs-chart.js, found at build or run time
                         (ZEMBRAT_CHART_JS=FILE names another copy); without
                         it the page has its tables and data and says so.
                         Alone, like --stats, it prints no flows
  -t, --time FMT         how the table and --stats show times: utc (default,
                         ISO 8601: 2023-11-14T22:13:20.001Z), local (the local
                         time of TZ, as nfdump: 2023-11-14 23:13:20.001), epoch
                         (seconds since 1970: 1700000000.001) or relative
                         (seconds since the first packet of the run, the first
                         one taken into a flow: 0.000, 12.345); csv and json
                         always give seconds since the epoch
  --quiet                no progress line, and nothing on standard error but
                         errors and warnings

Flows:
  --active-timeout SEC   export a flow that has lasted longer than SEC seconds
                         of packet time; its next packet starts a new flow
                         (default 300)
  --inactive-timeout SEC export a flow without a packet for longer than SEC
                         seconds of packet time (default 30)
  --mac-offset-zero      keep no MAC area in the records (zembrat_mac_offset 0)
  --max-flows N          keep at most N flows open (default 4194304, 4 M, about
                         1.2 GB with the tunnel plug-in); a new flow in a full
                         table makes the least recently seen one leave early,
                         exported as on its inactive timeout (the summary
                         counts them)

Collector:
  --ipfix COLLECTOR      also send the flows as IPFIX over UDP to COLLECTOR:
                         HOST, HOST:PORT, [IPV6] or [IPV6]:PORT (port 4739
                         by default); checked before any packet is read
  --ipfix-file PATH      also write the flows to PATH as an IPFIX file (RFC
                         5655: the same messages, none lost on the way);
                         created before any packet is read
  --ipfix-enterprise N   enterprise number of the plug-in fields' elements
                         (default 32473, reserved for documentation: use your
                         organisation's own)
  --ipfix-domain N       observation domain id of the messages (default 1);
                         collectors tell exporters apart by address and
                         domain, so hosts that send from one address (one
                         per card channel, say) each need their own
  --ipfix-elements       print the IPFIX element table (enterprise, element,
                         length, name) for the plug-ins loaded, then exit
                         without reading packets
  --version              the versions of zembrat-host and libpcap, and the
                         folders the plug-ins are looked for in
  --as FORMAT            what --ipfix-elements prints: table (default),
                         pmacct (an aggregate_primitives file for nfacctd) or
                         xml (an element file for ipfixDump --element-file)
  --help                 this text

The plug-ins and their parameter strings (-r FILE gives pcap_file=FILE or
file=FILE, -i IFACE pcap_if=IFACE or dev=IFACE):
  ip6tun, zembrat-ip6tun (tunnels; input and process kinds):
    --input-params pcap_file=capture.pcap   a capture file
    --input-params pcap_if=eth0,id=3         a live interface, interface id 3
    --input-params dmacard=3,card=1          DMA channels 0 and 1 of card 1
    --process-params no_geo                  no country lookups
  capture, capture_input_plugin: file=capture.pcap, or dev=eth0
  dmacard, dmacard_input_plugin: card=0,if=3,id=7

What is printed: the table is for people (UTC times with milliseconds,
durations as H:MM:SS.mmm, named protocols, tunnel types and flags, long
addresses shortened in the middle); its columns have fixed widths and follow
the plug-ins loaded (no country columns with --no-process). On a terminal
the default table fits its width (the terminal's size, or COLUMNS when it
reports none), measured once at the start: columns are left out in this
order until the lines fit: in cc, cc, the inner proto, duration, inner
src -> inner dst, the date of start, bytes, proto, pkts, tunnel; start's
time of day and outer src -> outer dst always stay. Piped or written to a
file the table keeps every column, whatever COLUMNS says. With
--fields each column is as wide as its field's values: an address of the
host's (src_ip, dst_ip: IPv4 or IPv6 by the flow) starts 15 wide and widens
once to 39 at the first IPv6 address too long for it, with the header
printed again. An address without a country is "-" in every format; a flow
whose countries were not looked up has none (empty in the table and csv,
null in json). csv and json are for programs: every field by default,
numbers as numbers, times as seconds since the epoch with nine decimals.
Every format prints each flow when it is exported (flows exported together
sorted by time_first).

The summary follows on standard error (on standard output after a table):
packets read, flows, packets in flows, and packets not taken: frames the
host's parser does not read as IPv4 or IPv6 (ARP, PPPoE discovery and PPP
control frames, 802.3/LLC frames, MPLS stacks past the first label; see the
README), and with -f the frames the filter rejected. A capture of a link
type other than Ethernet and Linux cooked is refused at start.

Flows are cut on packet time: a flow is exported when it times out, and
every flow left at the end of the input. While a live input has no packet,
the clock moves on by the wall clock, so a quiet link still exports.
Ctrl-C, SIGTERM and SIGHUP end the run as the end of a file does: every flow
is exported and printed and the summary written; the exit status is then
128 + the signal number (0 at the end of a capture file). A further signal
is ignored unless the run is still going 5 s after the first; then it ends
the host at once and the flows not yet exported are lost.

A failed write of the flows (a full disk, an IPFIX file that cannot be
written) is reported and ends the run with status 1; a reader of standard
output that goes away (| head) ends it quietly, with status 141. The flows
left still go to the other outputs, and the summary then goes to standard
error. Messages refused by the collector (nothing listens on its port) are
counted in the summary and make the status 1; the run goes on. A capture
file that libpcap cannot read to its end (a record cut short; a pcapng file
whose interfaces differ in link type or snapshot length, as mergecap writes
them) is read up to there, said in libpcap's words, and makes the status 1.
A file of several that does not open is said and skipped (status 1).
)";

// Returns the bad-arguments code so that a caller can write the message and leave in one
// statement. The reason often contains words typed by the user, so it is passed as an argument to
// a fixed format: a percent sign in a file name is then printed and not interpreted.
int usage_error(const std::string &why) {
    std::fprintf(stderr, "zembrat-host: %s (see --help)\n", why.c_str());
    return 2;
}

// Codes that getopt_long hands back to the switch in parse_options. An option with a short letter
// uses that character as its code, so -q and --quiet arrive at the same case without further work.
enum Option {
    kHelp = 'h',
    kQuiet = 'q',
    kTime = 't',
    kRead = 'r',
    kInterface = 'i',
    kCount = 'c',
    kFilter = 'f',
    kFileArgument = 1,  // getopt's code for a word that is not an option
    // Codes without a letter start above the range of a char, so they cannot collide with a short
    // option, with 1 for a plain word, or with the ':' and '?' that getopt returns for errors. The
    // values that follow count up from here and are used by name alone, so their order is free.
    kInput = 256,
    kInputParams,
    kProcess,
    kProcessParams,
    kNoProcess,
    kFormat,
    kMacOffsetZero,
    kGeoipDir,
    kNoEofWait,
    kEofWait,
    kFields,
    kStats,
    kTop,
    kOrder,
    kActiveTimeout,
    kInactiveTimeout,
    kIpfix,
    kIpfixEnterprise,
    kIpfixElements,
    kIpfixFile,
    kInterval,
    kReport,
    kVersion,
    kMaxFlows,
    kIpfixDomain,
    kElementsAs,
};

// What a missing value means, by option.
const char *needs(int option) {
    // The same texts serve two situations: getopt reporting that the value is absent, and a value
    // that is there but does not parse, such as "--top 0". That is why the numeric entries state
    // the accepted range and not just that something is needed.
    switch (option) {
    case kRead: return "-r needs a capture file or a folder";
    case kInterface: return "-i needs an interface name";
    case kCount: return "-c takes a number of packets, 1 or more";
    case kFilter: return "-f needs a filter expression";
    case kInput: return "--input needs a plug-in name or a library path";
    case kInputParams: return "--input-params needs a string";
    case kProcess: return "--process needs a plug-in name or a library path";
    case kProcessParams: return "--process-params needs a string";
    case kFormat: return "--format takes table, csv, json or none";
    case kGeoipDir: return "--geoip-dir needs a folder";
    case kActiveTimeout: return "--active-timeout takes a positive number of seconds";
    case kInactiveTimeout: return "--inactive-timeout takes a positive number of seconds";
    case kIpfix: return "--ipfix needs a collector address";
    case kIpfixFile: return "--ipfix-file needs a file path";
    case kIpfixEnterprise: return "--ipfix-enterprise takes a number 0-4294967295";
    case kIpfixDomain: return "--ipfix-domain takes a number 0-4294967295";
    case kElementsAs: return "--as takes table, pmacct or xml";
    case kFields: return "--fields needs a comma-separated list of field names, or \"all\"";
    case kStats: return "--stats needs a field name, or names joined by '/'";
    case kTop: return "--top takes a number of values, 1 or more";
    case kOrder: return "--order takes bytes, packets or flows";
    case kInterval: return "--interval takes a positive number of seconds, or auto";
    case kReport: return "--report needs a file path";
    case kTime: return "--time takes utc, local, epoch or relative";
    case kMaxFlows: return "--max-flows takes a number of flows, 1 to 2147483647";
    // Reached for codes that take no value. The caller tests for null before building a string
    // from the result, and falls back to a general sentence; a new option with a value should get
    // its entry above to avoid that.
    default: return nullptr;
    }
}

// Writes to standard output, since this is the answer asked for and not an error. The folders come
// from the plug-in search itself, so the list follows that code without a second copy here.
void print_version() {
    std::printf("zembrat-host %s\n%s\nplug-ins are looked for in:", ZEMBRAT_VERSION, pcap_lib_version());
    for (const std::string &folder : plugin_folders()) std::printf(" %s", folder.c_str());
    std::printf("\n");
}

// A decimal number of 32 bits.
bool parse_u32(const std::string &v, uint32_t &out) {
    // The order of the tests matters: stoull throws on an empty text or one too large, and it
    // would accept a sign or leading blanks, so these are ruled out first. Ten digits are at most
    // 9999999999, which fits 64 bits and can then be compared with the 32-bit maximum: 4294967295
    // passes, 4294967296 does not. The length counts leading zeros, so 1 written with eleven
    // digits is refused.
    if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(v) > 0xFFFFFFFFull)
        return false;
    // Written on success alone, so a refused text leaves the caller's value as it was.
    out = uint32_t(std::stoull(v));
    return true;
}

}  // namespace

// Works on the decimal digits as whole numbers and never goes through floating point, so a value
// such as 0.1 becomes exactly 100000000 ns. Both timeouts and --interval use it.
bool parse_seconds(const std::string &text, uint64_t &ns) {
    size_t dot = text.find('.');
    // Without a dot, find gives npos and substr then takes the whole text, so "30" needs no case
    // of its own.
    std::string whole = text.substr(0, dot);
    // The text is cut at the first dot, so a second one ends up in the fraction, where the digit
    // test refuses it: "1.2.3" gives the fraction "2.3".
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // True for an empty string too, which is what lets ".5" and "5." through; the test for both
    // parts being empty has to catch "." and the empty text separately.
    auto digits = [](const std::string &s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Nine digits per part are the limit for two reasons: a longer fraction would be finer than a
    // nanosecond, and a longer whole part could overflow after the multiplication. The largest
    // accepted text, 999999999.999999999, gives 999999999999999999 ns, well inside 64 bits. A sign
    // fails the digit test, so negative times stop here, before ns is touched.
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
        fraction.size() > 9 || whole.size() > 9)
        return false;
    // Padding on the right turns the fraction into a count of nanoseconds while its leading zeros
    // keep their weight. For "12.05" the fraction "05" becomes "050000000", that is 50000000, and
    // the result is 12 * 1000000000 + 50000000 = 12050000000.
    fraction.resize(9, '0');
    ns = (whole.empty() ? 0 : std::stoull(whole)) * 1000000000ull + std::stoull(fraction);
    // Zero in any spelling ("0", "0.000") is refused, though ns has been set to 0 by then.
    // --interval relies on this: a successful parse never yields 0, which leaves that value free
    // to stand for auto.
    return ns > 0;
}

// Expects an Options fresh from its defaults: the lists are appended to, and an interface already
// set would count as a second -i. Values are stored as they are met, so after a result of 1 or 2
// the object is partly filled and does not describe a run. When an option with a single value is
// repeated the last one wins, except -i, which is refused; --process and the files accumulate.
int parse_options(int argc, char **argv, Options &o) {
    // The null flag pointer in each row makes getopt_long return the code in the last column. The
    // row of zeros ends the table and must stay last. GNU getopt also accepts unambiguous
    // beginnings of long names, so --rep works for --report, and a new name with the same
    // beginning would make such a short spelling ambiguous. -r, -i and -c have no long spelling
    // here.
    static const option kLong[] = {
        {"help", no_argument, nullptr, kHelp},
        {"quiet", no_argument, nullptr, kQuiet},
        {"input", required_argument, nullptr, kInput},
        {"input-params", required_argument, nullptr, kInputParams},
        {"process", required_argument, nullptr, kProcess},
        {"process-params", required_argument, nullptr, kProcessParams},
        {"no-process", no_argument, nullptr, kNoProcess},
        {"format", required_argument, nullptr, kFormat},
        {"mac-offset-zero", no_argument, nullptr, kMacOffsetZero},
        {"geoip-dir", required_argument, nullptr, kGeoipDir},
        {"no-eof-wait", no_argument, nullptr, kNoEofWait},
        {"eof-wait", no_argument, nullptr, kEofWait},
        {"fields", required_argument, nullptr, kFields},
        {"stats", required_argument, nullptr, kStats},
        {"top", required_argument, nullptr, kTop},
        {"order", required_argument, nullptr, kOrder},
        {"active-timeout", required_argument, nullptr, kActiveTimeout},
        {"inactive-timeout", required_argument, nullptr, kInactiveTimeout},
        {"ipfix", required_argument, nullptr, kIpfix},
        {"ipfix-enterprise", required_argument, nullptr, kIpfixEnterprise},
        {"ipfix-elements", no_argument, nullptr, kIpfixElements},
        {"ipfix-file", required_argument, nullptr, kIpfixFile},
        {"interval", required_argument, nullptr, kInterval},
        {"report", required_argument, nullptr, kReport},
        {"time", required_argument, nullptr, kTime},
        {"filter", required_argument, nullptr, kFilter},
        {"version", no_argument, nullptr, kVersion},
        {"max-flows", required_argument, nullptr, kMaxFlows},
        {"ipfix-domain", required_argument, nullptr, kIpfixDomain},
        {"as", required_argument, nullptr, kElementsAs},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the messages are ours
    // The scan starts after the program name. getopt leaves this index where the previous scan
    // stopped, so a second call to this function would otherwise begin in the wrong place.
    optind = 1;
    // Whether these options were typed cannot be read from the stored values, because an explicit
    // "--format table" looks the same as the default. The checks after the loop need to know the
    // difference.
    bool format_given = false, as_given = false;
    // "-": a word that is not an option comes back in its place, as a file
    // to read, so that files and -r keep their order.
    for (int c; (c = getopt_long(argc, argv, "-:hqt:r:i:c:f:", kLong, nullptr)) != -1;) {
        // optarg is null for an option without a value, and building a std::string from null is
        // undefined. For a plain word it points to the word itself, which is how file arguments
        // reach the same push_back as -r.
        const std::string v = optarg ? optarg : "";
        switch (c) {
        // Leaves at once, so options further right are not looked at, while a mistake further left
        // has already ended the parse with 2.
        case kHelp: std::fputs(kUsage, stdout); return 1;
        case kVersion: print_version(); return 1;
        case kRead:
        case kFileArgument: o.read.push_back(v); break;
        case kInterface:
            // Tests whether the optional holds a value and not what the value is, so an earlier -i
            // with an empty name counts as well.
            if (o.interface) return usage_error("-i is given once: one interface per run");
            o.interface = v;
            break;
        case kCount:
            // Nineteen digits are at most 9999999999999999999, below the 64-bit maximum of
            // 18446744073709551615, so stoull cannot throw here. Zero is refused because
            // packet_limit uses 0 for no limit: "-c 0" would otherwise read everything instead of
            // nothing.
            if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(v) == 0)
                return usage_error(needs(c));
            o.packet_limit = std::stoull(v);
            break;
        case kFilter: o.filter = v; break;
        case kQuiet: o.quiet = true; break;
        case kInput: o.input = v; break;
        // An empty string given here still fills the optional, which keeps "--input-params ''"
        // distinct from leaving the option out.
        case kInputParams: o.input_params = v; break;
        case kProcess: o.processes.push_back(v); break;
        case kProcessParams: o.process_params = v; break;
        case kNoProcess: o.no_process = true; break;
        case kFormat:
            if (!parse_format(v, o.output.format)) return usage_error(needs(c));
            format_given = true;
            break;
        case kMacOffsetZero: o.mac_offset_zero = true; break;
        case kGeoipDir: o.geoip_dir = v; break;
        case kNoEofWait: o.eof_wait = false; break;  // the default; kept for old scripts
        case kEofWait: o.eof_wait = true; break;
        case kFields: o.output.fields = v; break;
        case kStats: o.output.stats = v; break;
        case kTop:
            // Nine digits fit an unsigned long even where that type has 32 bits, so stoul stays in
            // range.
            if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(v) == 0)
                return usage_error(needs(c));
            o.output.top = std::stoul(v);
            break;
        case kOrder:
            if (!parse_stats_order(v, o.output.order)) return usage_error(needs(c));
            break;
        case kActiveTimeout:
            if (!parse_seconds(v, o.timeouts.active_ns)) return usage_error(needs(c));
            break;
        case kInactiveTimeout:
            if (!parse_seconds(v, o.timeouts.inactive_ns)) return usage_error(needs(c));
            break;
        case kIpfix: o.output.ipfix = v; break;
        case kIpfixEnterprise:
            if (!parse_u32(v, o.output.ipfix_enterprise)) return usage_error(needs(c));
            break;
        case kIpfixDomain:
            if (!parse_u32(v, o.output.ipfix_domain)) return usage_error(needs(c));
            break;
        case kElementsAs:
            if (!parse_elements_format(v, o.output.elements_format)) return usage_error(needs(c));
            as_given = true;
            break;
        case kIpfixElements: o.output.ipfix_elements = true; break;
        case kIpfixFile: o.output.ipfix_file = v; break;
        case kInterval:  // 0: chosen from the span
            // emplace() puts a 0 into the optional and returns a reference to it, which
            // parse_seconds then fills in place. With "auto" the left side is false, so nothing is
            // parsed and the next line stores the 0.
            if (v != "auto" && !parse_seconds(v, o.output.interval_ns.emplace())) return usage_error(needs(c));
            if (v == "auto") o.output.interval_ns = 0;
            break;
        case kReport:
            // "--report=" has a value as far as getopt is concerned, an empty one, so the ':' case
            // does not catch it.
            if (v.empty()) return usage_error(needs(c));
            o.output.report = v;
            break;
        case kTime:
            if (!parse_time_format(v, o.output.time)) return usage_error(needs(c));
            break;
        case kMaxFlows:
            // Ten digits keep stoull in range, and the comparison then sets the real bound:
            // 2147483647 is accepted, 2147483648 is not. Without the option max_flows stays
            // absent, and zero is an error and not a way to ask for the default.
            if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(v) == 0 || std::stoull(v) > 2147483647)
                return usage_error(needs(c));
            o.max_flows = std::stoull(v);
            break;
        // The ':' near the start of the option string makes getopt return this code for an option
        // whose value is absent, instead of the '?' it gives for an unknown one. optopt then holds
        // the code of the option concerned, for long names the one from the table, so needs() can
        // find its text.
        case ':': return usage_error(needs(optopt) ? needs(optopt) : "an option needs a value");
        default: return usage_error(std::string("unknown argument ") + argv[optind - 1]);
        }
    }
    // After "--" every word is a file, even one that begins with '-'.
    for (; optind < argc; ++optind) o.read.push_back(argv[optind]);
    // Taken after the words behind "--" have been added, so files named that way count as well.
    // From here on the tests see the complete command line, and the order in which the options
    // were typed no longer matters to them.
    const bool short_form = !o.read.empty() || o.interface;
    if (!o.read.empty() && o.interface) return usage_error("-r (or files) and -i: one of them per run");
    // Tests for presence, so even an empty parameter string is refused together with a file or an
    // interface. Since files and -i together were turned away just above, looking at the interface
    // alone is enough to pick the right wording.
    if (short_form && o.input_params)
        return usage_error(std::string(o.interface ? "-i" : "-r (or files)") +
                           " and --input-params: the one makes the other");
    // Fills in the plug-in only if none was named, so "-r x.pcap --input capture" keeps capture.
    // This has to come before the check for a missing input, which would otherwise refuse a plain
    // -r.
    if (short_form && o.input.empty()) o.input = "ip6tun";
    if (o.input.empty()) return usage_error("no input: give -r FILE, -i INTERFACE or --input PLUGIN");
    // Counts over the finished list, so "-r -" followed by a bare "-" is found as well as a "-"
    // given after "--".
    if (std::count(o.read.begin(), o.read.end(), "-") > 1)
        return usage_error("standard input (-) is read once per run");
    // Asks whether --interval was given at all: with "auto" the optional holds 0 and still counts
    // as set. Comparing the value with 0 here would let "--interval auto" pass without anything to
    // apply it to.
    if (o.output.interval_ns && !o.output.stats && !o.output.report)
        return usage_error("--interval needs --stats or --report");
    if (as_given && !o.output.ipfix_elements) return usage_error("--as goes with --ipfix-elements");
    // Like nfdump -s: the statistics alone, unless flows are asked for too.
    if ((o.output.stats || o.output.report) && !format_given) o.output.format = OutputFormat::None;
    // At this point input is not empty, files and an interface are not both set, and input_params
    // is present only when neither of them is.
    return 0;
}

}  // namespace host
