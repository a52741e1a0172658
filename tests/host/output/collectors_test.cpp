// The command-line host as collectors at scale meet it: the elements
// decoded by the types the stream declares, several hosts at once into one
// nfcapd, nfacctd (pmacct) storing the tunnel fields in sqlite3 from the
// primitives the host prints, and ipfixDump naming every element from the
// stream alone. Only loopback addresses; every run bounded; a test whose
// tool is not installed skips.
#include <arpa/inet.h>

#include <algorithm>
#include <regex>

#include "host/output/presentation.h"
#include "host/output/tunnel_presentation.h"
#include "ipfix_fixture.h"
#include "tests/tool_fixture.h"

using namespace ipfix_test;
using namespace tool_test;

namespace {

const fs::path kCaptures = ZEMBRAT_CAPTURES;

std::vector<std::string> host_args(const std::string &capture, const std::vector<std::string> &extra) {
    std::vector<std::string> a{ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params", "pcap_file=" + capture};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::vector<std::string> captures() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(kCaptures, ec))
        if (e.path().extension() == ".pcap") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// An element's value decoded by the data type its type record declares
// (IANA's numbers), as text the CSV would show.
std::string decoded(const TypeRecord &type, const std::vector<uint8_t> &v) {
    switch (type.data_type) {
    case 1: case 2: case 3: case 4: {  // unsigned8 to unsigned64, big-endian
        uint64_t n = 0;
        for (uint8_t b : v) n = n << 8 | b;
        return std::to_string(n);
    }
    case 19: {  // ipv6Address
        char text[INET6_ADDRSTRLEN];
        return v.size() == 16 && inet_ntop(AF_INET6, v.data(), text, sizeof text) ? text : "?";
    }
    case 13:  // string; ours end at a zero within their length
        return std::string(v.begin(), std::find(v.begin(), v.end(), 0));
    default: return "undecodable type " + std::to_string(type.data_type);
    }
}

// The CSV's text of a field as the element's decoded value: ICMP "type/code"
// is type * 256 + code on the wire.
std::string as_element(const std::string &name, const std::string &csv) {
    if (name != "TUN_ICMP_TYPE_CODE") return csv;
    const size_t slash = csv.find('/');
    return std::to_string(std::stoul(csv.substr(0, slash)) * 256 + std::stoul(csv.substr(slash + 1)));
}

// One run writes the CSV and the IPFIX file. Every enterprise element of
// every record, named and typed by the file's own type records (no table
// of ours), shows what the CSV shows; the types are those a collector
// expects of each kind of field.
TEST(Collectors, EnterpriseElementsDecodeByTheirDeclaredTypes) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = (dir.path / "demo.ipfix").string();
    Ran ran = run_program(host_args(ZEMBRAT_DEMO_SAMPLE, {"--format", "csv", "--ipfix-file", file, "--ipfix-domain",
                                                          "3"}),
                          dir.path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<Row> rows = csv_rows(ran.out);
    Decoded d = decode(file_messages(read_file(file)));
    ASSERT_EQ(d.records.size(), rows.size());
    EXPECT_EQ(d.untyped_records, 0u);
    for (const Message &m : d.messages) EXPECT_EQ(m.domain, 3u);

    // type, semantics: ipv6Address 19, unsigned16 2, unsigned8 1, string 13;
    // identifier 4, flags 5.
    const std::map<std::string, std::pair<int, int>> kinds{
        {"TUN_SRC_IPv6", {19, 0}},  {"TUN_DST_IPv6", {19, 0}},    {"TUN_SRC_PORT", {2, 4}},
        {"TUN_DST_PORT", {2, 4}},   {"TUN_PROTOCOL", {1, 4}},     {"TUN_TYPE", {1, 5}},
        {"TUN_TCP_FLAGS", {1, 5}},  {"TUN_ICMP_TYPE_CODE", {2, 4}}, {"TUN_TEREDO_HDRS", {1, 5}},
        {"TUN_TEREDO_TRLS", {1, 5}}, {"TUN_HOP", {1, 0}},         {"TTL_HOP", {1, 0}},
        {"TUN_SRC_COUNTRY", {13, 0}}, {"TUN_DST_COUNTRY", {13, 0}}, {"SRC_COUNTRY", {13, 0}},
        {"DST_COUNTRY", {13, 0}},
    };
    std::set<std::string> named;
    for (const auto &[id, type] : d.types) {
        named.insert(type.name);
        ASSERT_TRUE(kinds.count(type.name)) << type.name;
        EXPECT_EQ(std::make_pair(int(type.data_type), int(type.semantics)), kinds.at(type.name)) << type.name;
    }
    EXPECT_EQ(named.size(), kinds.size());

    size_t compared = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("flow " + std::to_string(r) + " " + rows[r].at("src_ip") + " -> " + rows[r].at("dst_ip"));
        std::set<std::string> carried;
        for (const auto &[k, bytes] : d.records[r].second) {
            if (k >> 16 == 0) continue;
            const TypeRecord &type = d.types.at({uint32_t(k >> 16), uint16_t(k & 0xFFFF)});
            carried.insert(type.name);
            EXPECT_EQ(decoded(type, bytes), as_element(type.name, rows[r].at(type.name))) << type.name;
            ++compared;
        }
        // Nothing the CSV shows is missing from the record.
        for (const auto &[name, kind] : kinds)
            EXPECT_EQ(carried.count(name), size_t(!rows[r].at(name).empty())) << name;
    }
    EXPECT_GT(compared, 60u);
}

// Four hosts at once, each a capture of its own, into one nfcapd on the
// loopback: with a domain each, nfcapd keeps every flow with its counts and
// sees no sequence error (with one domain for all it mixes their templates).
TEST(Collectors, FourHostsAtOnceIntoOneNfcapd) {
    if (!have("nfcapd") || !have("nfdump")) GTEST_SKIP() << "nfdump not installed (apt-get install nfdump)";
    const std::vector<std::string> four{"sv-output-eve-ftp-data.pcap", "wswiki-FTPv6-1.pcap", "zeek-Teredo.pcap",
                                        "zeek-ayiya3.pcap"};
    for (const auto &c : four)
        if (!fs::exists(kCaptures / c)) GTEST_SKIP() << "no " << (kCaptures / c).string();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Nfcapd collector;
    ASSERT_EQ(collector.start(dir.path), "");
    const std::string where = "127.0.0.1:" + std::to_string(collector.port);
    Process hosts[4];
    for (size_t i = 0; i < 4; ++i) {
        const std::string out = (dir.path / ("host" + std::to_string(i) + ".csv")).string();
        ASSERT_TRUE(hosts[i].start(host_args((kCaptures / four[i]).string(),
                                             {"--format", "csv", "--ipfix", where, "--ipfix-domain",
                                              std::to_string(i + 1)}),
                                   out, out + ".err"));
    }
    uint64_t flows = 0, packets = 0, bytes = 0;
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(hosts[i].wait(std::chrono::seconds(60))) << four[i];
        const std::string out = (dir.path / ("host" + std::to_string(i) + ".csv")).string();
        EXPECT_EQ(hosts[i].status, 0) << read_file(out + ".err");
        for (const Row &r : csv_rows(read_file(out))) {
            ++flows;
            packets += std::stoull(r.at("packets"));
            bytes += std::stoull(r.at("bytes"));
        }
    }
    const std::string file = collector.stop_and_file();
    ASSERT_FALSE(file.empty()) << collector.log_text();
    const std::string log = collector.log_text();
    for (int domain = 1; domain <= 4; ++domain)
        EXPECT_NE(log.find("Observation domain " + std::to_string(domain) + " from: 127.0.0.1"), std::string::npos)
            << log;
    EXPECT_NE(log.find("Flows: " + std::to_string(flows) + ", Packets: " + std::to_string(packets) +
                       ", Bytes: " + std::to_string(bytes) + ", Sequence Errors: 0,"),
              std::string::npos)
        << log;

    std::vector<std::string> header;
    std::vector<Row> read = csv_rows(run("nfdump -r '" + file + "' -o csv 2>&1"), &header);
    uint64_t got_flows = 0, got_packets = 0, got_bytes = 0;
    for (const Row &r : read) {
        if (r.size() < header.size() || r.at("ts").rfind("20", 0) != 0) continue;  // summary lines
        ++got_flows;
        got_packets += std::stoull(r.at("ipkt"));
        got_bytes += std::stoull(r.at("ibyt"));
    }
    EXPECT_EQ(got_flows, flows);
    EXPECT_EQ(got_packets, packets);
    EXPECT_EQ(got_bytes, bytes);
    EXPECT_GT(flows, 400u);
}

// --stats output: the value's text -> flows, packets, bytes.
struct Counts {
    uint64_t flows = 0, packets = 0, bytes = 0;
    bool operator==(const Counts &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Counts &c) {
    return o << c.flows << " flows, " << c.packets << " packets, " << c.bytes << " bytes";
}
void add_stats(const std::string &report, std::map<std::string, Counts> &into) {
    // "teredo        5(26.3)    13(28.9)  1280(29.5)": counts before their shares.
    static const std::regex row(R"(^(\S+)\s+(\d+)\(\s*[\d.]+\)\s+(\d+)\(\s*[\d.]+\)\s+(\d+)\(\s*[\d.]+\)\s*$)");
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        Counts &c = into[m[1]];
        c.flows += std::stoull(m[2]);
        c.packets += std::stoull(m[3]);
        c.bytes += std::stoull(m[4]);
    }
}

// nfacctd with the aggregate_primitives the host prints and its sqlite3
// plug-in, fed by the host over every real capture (a domain each): its
// table grouped by tun_type holds what --stats TUN_TYPE says of the same
// runs, type by type.
TEST(Collectors, NfacctdStoresTunnelTypesAsStatsCountsThem) {
    if (!have("nfacctd")) GTEST_SKIP() << "pmacct not installed (apt-get install pmacct)";
    if (!have("sqlite3")) GTEST_SKIP() << "sqlite3 not installed (apt-get install sqlite3)";
    const std::vector<std::string> all = captures();
    if (all.empty()) GTEST_SKIP() << "no captures in " << kCaptures.string();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path primitives = dir.path / "primitives.lst", db = dir.path / "flows.db", conf = dir.path / "nfacctd.conf";
    Ran elements = run_program(host_args(ZEMBRAT_DEMO_SAMPLE, {"--ipfix-elements", "--as", "pmacct"}), dir.path);
    ASSERT_EQ(elements.status, 0) << elements.err;
    ASSERT_NE(elements.out.find("name=tun_type\tfield_type=32473:6\tlen=1\tsemantics=u_int"), std::string::npos)
        << elements.out;
    std::ofstream(primitives) << elements.out;
    ASSERT_EQ(std::system(("sqlite3 '" + db.string() +
                           "' 'CREATE TABLE acct (tun_type INTEGER, packets INTEGER, bytes INTEGER, flows INTEGER)'")
                              .c_str()),
              0);
    const uint16_t port = free_udp_port();
    std::ofstream(conf) << "daemonize: false\n"
                           "nfacctd_ip: 127.0.0.1\n"
                           "nfacctd_port: " << port << "\n"
                           "aggregate_primitives: " << primitives.string() << "\n"
                           "plugins: sqlite3[tun]\n"
                           "aggregate[tun]: tun_type, flows\n"
                           "sql_db[tun]: " << db.string() << "\n"
                           "sql_table[tun]: acct\n"
                           "sql_optimize_clauses[tun]: true\n"
                           "sql_dont_try_update[tun]: true\n"
                           "sql_refresh_time[tun]: 1\n";
    Process nfacctd;
    const std::string log = (dir.path / "nfacctd.log").string();
    ASSERT_TRUE(nfacctd.start({"nfacctd", "-f", conf.string()}, log, log + ".err"));
    for (int i = 0; i < 100 && !port_taken(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port_taken(port)) << read_file(log) << read_file(log + ".err");

    std::map<std::string, Counts> stats;
    uint64_t flows = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]);
        Ran ran = run_program(host_args(all[i], {"--stats", "TUN_TYPE", "--top", "100", "--ipfix",
                                                 "127.0.0.1:" + std::to_string(port), "--ipfix-domain",
                                                 std::to_string(i + 1)}),
                              dir.path);
        ASSERT_EQ(ran.status, 0) << ran.err;
        add_stats(ran.out, stats);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ran.err, m, std::regex(R"(ipfix: (\d+) of \1 flows sent)"))) << ran.err;
        flows += std::stoull(m[1]);
    }
    uint64_t total = 0;
    for (const auto &[type, c] : stats) total += c.flows;
    ASSERT_EQ(total, flows) << "--stats counts every flow";

    // The plug-in writes at its refresh, once a second.
    const std::string query = "sqlite3 -separator ' ' '" + db.string() + "' ";
    for (int i = 0; i < 200; ++i) {
        const std::string stored = trim(run(query + "'SELECT COALESCE(SUM(flows), 0) FROM acct'"));
        if (!stored.empty() && std::stoull(stored) >= flows) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // SIGINT is nfacctd's way to stop (it does not end on SIGTERM); wait()
    // kills it if it is still there after 5 s.
    kill(nfacctd.pid, SIGINT);
    nfacctd.wait(std::chrono::seconds(5));
    host::Presentations tunnel;
    host::tunnel::register_presentation(tunnel);
    std::map<std::string, Counts> stored;
    std::istringstream rows(run(query + "'SELECT tun_type, SUM(flows), SUM(packets), SUM(bytes) FROM acct "
                                        "GROUP BY tun_type'"));
    uint64_t type;
    Counts c;
    while (rows >> type >> c.flows >> c.packets >> c.bytes)
        stored[type == 0 ? "(none)" : host::present_value("TUN_TYPE", type, tunnel)] = c;
    EXPECT_EQ(stored, stats) << read_file(log);
    EXPECT_GE(stats.size(), 5u);
}

// ipfixDump (libfixbuf) reads the demo's file: with --rfc5610 it names
// every tunnel element from the file alone and decodes it by its type
// (countries as text, the ICMP type and code as one number); the XML
// element file the host prints does the same; with neither, the elements
// are unknown to it, so the names came from the stream.
TEST(Collectors, IpfixDumpNamesEveryElementFromTheStream) {
    if (!have("ipfixDump")) GTEST_SKIP() << "ipfixDump not installed (apt-get install libfixbuf-tools)";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = (dir.path / "demo.ipfix").string(), xml = (dir.path / "elements.xml").string();
    Ran ran = run_program(host_args(ZEMBRAT_DEMO_SAMPLE, {"--format", "csv", "--ipfix-file", file}), dir.path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<Row> rows = csv_rows(ran.out);
    Ran elements = run_program(host_args(ZEMBRAT_DEMO_SAMPLE, {"--ipfix-elements", "--as", "xml"}), dir.path);
    ASSERT_EQ(elements.status, 0) << elements.err;
    std::ofstream(xml) << elements.out;

    // "	(32473/13)               TUN_SRC_COUNTRY : (len: 4) GBR", in record order.
    static const std::regex element(R"(^\t\(32473/(\d+)\)\s+(\S+) : (.*)$)");
    struct Dump {
        std::vector<std::map<std::string, std::string>> records;  // flows only: name -> value
        std::set<std::string> names;
    };
    auto dump = [&](const std::string &options) {
        Dump d;
        std::istringstream in(run("ipfixDump " + options + " --in '" + file + "' 2>&1"));
        std::string line;
        bool flow = false;
        while (std::getline(in, line)) {
            if (line.rfind("--- ", 0) == 0) {
                flow = line.rfind("--- data record", 0) == 0;
                if (flow) d.records.emplace_back();
            }
            // The type records are data records too, under the options template.
            if (line.find("(346) (S)") != std::string::npos && !d.records.empty()) {
                d.records.pop_back();
                flow = false;
            }
            std::smatch m;
            if (flow && std::regex_match(line, m, element)) {
                d.names.insert(m[2]);
                d.records.back()[m[2]] = m[3];
            }
        }
        return d;
    };

    const std::set<std::string> tunnel{"TUN_SRC_IPv6", "TUN_DST_IPv6", "TUN_SRC_PORT", "TUN_DST_PORT",
                                       "TUN_PROTOCOL", "TUN_TYPE", "TUN_TCP_FLAGS", "TUN_ICMP_TYPE_CODE",
                                       "TUN_TEREDO_HDRS", "TUN_TEREDO_TRLS", "TUN_HOP", "TTL_HOP",
                                       "TUN_SRC_COUNTRY", "TUN_DST_COUNTRY", "SRC_COUNTRY", "DST_COUNTRY"};
    EXPECT_EQ(dump("").names, (std::set<std::string>{"_alienInformationElement"}));
    for (const std::string &options : {std::string("--rfc5610"), "--element-file '" + xml + "'"}) {
        SCOPED_TRACE(options);
        Dump d = dump(options);
        EXPECT_EQ(d.names, tunnel);
        ASSERT_EQ(d.records.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            for (const auto &[name, value] : d.records[r]) {
                std::string want = as_element(name, rows[r].at(name));
                if (name.find("COUNTRY") != std::string::npos) want = "(len: 4) " + want;
                if (name.find("IPv6") != std::string::npos) {
                    uint8_t a[16], b[16];
                    ASSERT_EQ(inet_pton(AF_INET6, value.c_str(), a), 1) << value;
                    ASSERT_EQ(inet_pton(AF_INET6, want.c_str(), b), 1) << want;
                    EXPECT_EQ(std::memcmp(a, b, 16), 0) << name << ": " << value << " vs " << want;
                } else {
                    EXPECT_EQ(value, want) << "flow " << r << " " << name;
                }
            }
        }
        // The demo's first flow: a Teredo ICMPv6 echo request from Britain.
        ASSERT_FALSE(d.records.empty());
        EXPECT_EQ(d.records[0]["TUN_ICMP_TYPE_CODE"], "32768");
        EXPECT_EQ(d.records[0]["TUN_SRC_COUNTRY"], "(len: 4) GBR");
    }
}

}  // namespace
