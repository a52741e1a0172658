/*
 * Turns the command line into an Options object and tells the caller how to go on: 0 to run, 1
 * once the help text is printed, 2 once an error is on standard error. parse_options takes the
 * words from left to right and stores each value at once, so a repeated option overrides its
 * earlier value, except that --process adds to a list. Numbers and the format are checked as they
 * are met, while paths and parameter strings are stored as given. The first error ends the scan,
 * so the Options object may be partly filled whenever the result is not 0.
 */
#include "host/host_options.h"

#include <getopt.h>

#include <cstdio>
#include <string>

namespace host {

namespace {

// A raw string: backslashes and line breaks are printed as they stand, and a closing parenthesis
// directly followed by a double quote would end it early. The defaults quoted in it are plain
// text, so a changed default has to be changed here too.
constexpr const char *kUsage = R"(usage: zembrat-host --input LIB [options]

Loads an input plug-in (and process plug-ins), reads packets until the input
ends (end of a capture file, or Ctrl-C, SIGTERM, SIGHUP), aggregates them
into flows and prints every flow with the host's fields and every field the
plug-ins registered.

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
  --ipfix-file PATH      also write the flows to PATH as an IPFIX file (RFC
                         5655: the same messages, none lost on the way);
                         created before any packet is read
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
every flow left is exported at the end of the input. While a live input
(an interface, a card) has no packet, the clock moves on by the wall clock,
so a quiet link still exports its flows on their timeouts. csv and json print
each flow when it is exported (the flows exported together, at one check
for timed-out flows or at the end, sorted by time_first); the table waits
for the end and prints every flow sorted by time_first.

The summary (packets read, flows, packets not taken) follows the table on
standard output; with csv, json and none it goes to standard error. On a
terminal, a progress line on standard error shows packets, flows and the
packet rate while the input is read.

Ctrl-C, SIGTERM and SIGHUP end the run as the end of a file does: every
flow is exported and printed and the summary written; the exit status is
then 128 + the signal number (0 at the end of a capture file). A further
signal is ignored unless the run is still going 5 s after the first; then
it ends the host at once and the flows not yet exported are lost.

A failed write of the flows (a full disk, an IPFIX file that cannot be
written) is reported and ends the run with status 1; a reader of standard
output that goes away (| head) ends it quietly, with status 141. The flows
left still go to the other outputs, and the summary then goes to standard
error. Messages refused by the collector (nothing listens on its port) are
counted in the summary and make the status 1; the run goes on.
)";

// Returns the exit code so that a caller can report and leave in one return statement. The message
// is passed as an argument, not as the format, so a percent sign typed by the user is printed
// unchanged.
int usage_error(const std::string &why) {
    std::fprintf(stderr, "zembrat-host: %s (see --help)\n", why.c_str());
    return 2;
}

// The codes getopt_long hands back. The two options with a short form use their letter, so -h and
// --help reach the same case; the others count up from 256, beyond any character, and so cannot
// clash with a letter or with the ':' and '?' that getopt_long returns for errors.
enum Option {
    kHelp = 'h',
    kQuiet = 'q',
    kInput = 256,
    kInputParams,
    kProcess,
    kProcessParams,
    kNoProcess,
    kFormat,
    kMacOffsetZero,
    kGeoipDir,
    kNoEofWait,
    kActiveTimeout,
    kInactiveTimeout,
    kIpfix,
    kIpfixEnterprise,
    kIpfixElements,
    kIpfixFile,
};

// What a missing value means, by option.
const char *needs(int option) {
    // Used for a malformed value as well as a missing one. Options whose value is checked pass the
    // result straight into a std::string, which must not be built from null, so each of them needs
    // a case here.
    switch (option) {
    case kInput: return "--input needs a library path";
    case kInputParams: return "--input-params needs a string";
    case kProcess: return "--process needs a library path";
    case kProcessParams: return "--process-params needs a string";
    case kFormat: return "--format takes table, csv or json";
    case kGeoipDir: return "--geoip-dir needs a folder";
    case kActiveTimeout: return "--active-timeout takes a positive number of seconds";
    case kInactiveTimeout: return "--inactive-timeout takes a positive number of seconds";
    case kIpfix: return "--ipfix needs a collector address";
    case kIpfixFile: return "--ipfix-file needs a file path";
    case kIpfixEnterprise: return "--ipfix-enterprise takes a number 0-4294967295";
    default: return nullptr;
    }
}

}  // namespace

// Reads decimal seconds with integers only, so nothing is lost to floating point: "1.5" gives 1
// and "5", the fraction is padded to 500000000, and ns becomes 1500000000. Signs, spaces and
// exponents are refused.
bool parse_seconds(const std::string &text, uint64_t &ns) {
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // True for an empty string too, which lets "5." and ".5" through; a lone "." is caught by the
    // test that both parts are empty. A second dot ends up in the fraction and fails here.
    auto digits = [](const std::string &s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // The length limits come before std::stoull, so it cannot throw, and nine digits of seconds
    // times 10^9 stay below 10^18, well within 64 bits. A tenth decimal is refused rather than
    // rounded.
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
        fraction.size() > 9 || whole.size() > 9)
        return false;
    // Zeros go on the right because the digits are decimals: "25" means 250000000 ns, not 25.
    fraction.resize(9, '0');
    ns = (whole.empty() ? 0 : std::stoull(whole)) * 1000000000ull + std::stoull(fraction);
    // Zero is refused, but ns has already been overwritten with 0 by then, so a caller must not
    // use it after false.
    return ns > 0;
}

int parse_options(int argc, char **argv, Options &o) {
    // With a null flag pointer, getopt_long returns the fourth field, which the switch below works
    // on; the all-zero row ends the table. A new option needs a row here, an enum value and a
    // case, plus a text in needs() if it takes a value.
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
        {"active-timeout", required_argument, nullptr, kActiveTimeout},
        {"inactive-timeout", required_argument, nullptr, kInactiveTimeout},
        {"ipfix", required_argument, nullptr, kIpfix},
        {"ipfix-enterprise", required_argument, nullptr, kIpfixEnterprise},
        {"ipfix-elements", no_argument, nullptr, kIpfixElements},
        {"ipfix-file", required_argument, nullptr, kIpfixFile},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the messages are ours
    // getopt keeps its position in this global, so a second call in the same process would
    // otherwise carry on where the first one stopped.
    optind = 1;
    // "+": stop at the first word that is not an option, which is an error.
    for (int c; (c = getopt_long(argc, argv, "+:hq", kLong, nullptr)) != -1;) {
        // optarg is null for an option without a value, and a std::string cannot be built from
        // null.
        const std::string v = optarg ? optarg : "";
        switch (c) {
        // Leaves before the check for --input, so --help works on its own.
        case kHelp: std::fputs(kUsage, stdout); return 1;
        case kQuiet: o.quiet = true; break;
        case kInput: o.input = v; break;
        case kInputParams: o.input_params = v; break;
        case kProcess: o.processes.push_back(v); break;
        case kProcessParams: o.process_params = v; break;
        case kNoProcess: o.no_process = true; break;
        case kFormat:
            if (!parse_format(v, o.format)) return usage_error(needs(c));
            break;
        case kMacOffsetZero: o.mac_offset_zero = true; break;
        case kGeoipDir: o.geoip_dir = v; break;
        case kNoEofWait: o.no_eof_wait = true; break;
        case kActiveTimeout:
            if (!parse_seconds(v, o.timeouts.active_ns)) return usage_error(needs(c));
            break;
        case kInactiveTimeout:
            if (!parse_seconds(v, o.timeouts.inactive_ns)) return usage_error(needs(c));
            break;
        case kIpfix: o.ipfix = v; break;
        case kIpfixEnterprise:
            // Digits and length are checked first so that std::stoull cannot throw; the range test
            // then stops 4294967296, which the cast to 32 bits would turn into 0. Zero itself is
            // accepted here, unlike in the timeouts.
            if (v.empty() || v.size() > 10 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(v) > 0xFFFFFFFFull)
                return usage_error(needs(c));
            o.ipfix_enterprise = uint32_t(std::stoull(v));
            break;
        case kIpfixElements: o.ipfix_elements = true; break;
        case kIpfixFile: o.ipfix_file = v; break;
        // optopt holds the code of the option that lacks its value, so needs() can name it; the
        // general text covers a code it has no case for.
        case ':': return usage_error(needs(optopt) ? needs(optopt) : "an option needs a value");
        default: return usage_error(std::string("unknown argument ") + argv[optind - 1]);
        }
    }
    // The scan stops at the first plain word, so in "--quiet foo --input x" the --input is never
    // seen. Testing for leftovers first reports foo rather than a missing library.
    if (optind < argc) return usage_error(std::string("unknown argument ") + argv[optind]);
    // An empty value, as in "--input=", counts as not given.
    if (o.input.empty()) return usage_error("no --input library given");
    return 0;
}

}  // namespace host
