// The command-line host exporting to collectors: its IPFIX messages against
// its own CSV output of the same run, read by our decoder, by nfcapd/nfdump
// and by tshark; flow timeouts through the command line; bad collector
// addresses. Tools that are not installed skip their test with a message.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <regex>

#include "ipfix_fixture.h"
#include "tests/tool_fixture.h"

using namespace ipfix_test;
using namespace tool_test;
using pb::operator+;

namespace {

constexpr uint64_t kSec = 1000000000ull;

std::vector<std::string> demo_args(const std::vector<std::string> &extra) {
    std::vector<std::string> a{ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params",
                               std::string("pcap_file=") + ZEMBRAT_DEMO_SAMPLE, "--no-eof-wait",
                               "--format", "csv"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// The element table the host prints: name -> (element number, length) of
// the enterprise elements.
std::map<std::string, std::pair<int, int>> enterprise_elements(const Ran &table) {
    std::map<std::string, std::pair<int, int>> out;
    std::istringstream in(table.out);
    std::string enterprise, element, length, name;
    std::getline(in, name);  // header
    while (in >> enterprise >> element >> length >> name)
        if (enterprise != "0") out[name] = {std::stoi(element), std::stoi(length)};
    return out;
}

// The raw bytes a field's element carries, from the text the CSV shows:
// addresses and numbers in network order, the ICMP type and code as type *
// 256 + code (icmpTypeCodeIPv6's layout), a country as its letters and zeros.
std::vector<uint8_t> bytes_from_text(const std::string &name, int length, const std::string &text) {
    std::vector<uint8_t> out(size_t(length), 0);
    if (length == 16) {
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), out.data()), 1) << name << " " << text;
    } else if (name == "TUN_ICMP_TYPE_CODE") {
        size_t slash = text.find('/');
        out = be(uint64_t(std::stoi(text.substr(0, slash)) << 8 | std::stoi(text.substr(slash + 1))), 2);
    } else if (length == 4) {
        std::memcpy(out.data(), text.data(), std::min<size_t>(text.size(), 3));
    } else if (length == 2) {
        out = be(std::stoul(text), 2);
    } else {
        out = be(std::stoul(text), 1);
    }
    return out;
}

std::string hex(const std::vector<uint8_t> &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::vector<uint8_t> address_bytes(const std::string &text) {
    std::vector<uint8_t> out(text.find(':') == std::string::npos ? 4 : 16);
    EXPECT_EQ(inet_pton(out.size() == 4 ? AF_INET : AF_INET6, text.c_str(), out.data()), 1) << text;
    return out;
}

// One record against the CSV row the host printed for the same flow.
void expect_record_matches_row(const Values &v, const Row &row,
                               const std::map<std::string, std::pair<int, int>> &elements,
                               uint32_t enterprise) {
    bool v6 = row.at("ip_version") == "6";
    EXPECT_EQ(v.at(key(v6 ? 27 : 8)), address_bytes(row.at("src_ip")));
    EXPECT_EQ(v.at(key(v6 ? 28 : 12)), address_bytes(row.at("dst_ip")));
    EXPECT_EQ(v.count(key(v6 ? 8 : 27)), 0u);
    EXPECT_EQ(v.at(key(7)), be(std::stoul(row.at("src_port")), 2));
    EXPECT_EQ(v.at(key(11)), be(std::stoul(row.at("dst_port")), 2));
    EXPECT_EQ(v.at(key(4)), be(std::stoul(row.at("protocol")), 1));
    EXPECT_EQ(v.at(key(2)), be(std::stoul(row.at("packets")), 8));
    EXPECT_EQ(v.at(key(1)), be(std::stoull(row.at("bytes")), 8));
    EXPECT_EQ(v.at(key(6)), be(std::stoul(row.at("tcp_flags")), 2));
    auto ns = [](const std::string &t) {
        return std::stoull(t.substr(0, t.find('.'))) * kSec + std::stoull(t.substr(t.find('.') + 1));
    };
    EXPECT_EQ(v.at(key(156)), be(host::ipfix::ntp_from_unix_ns(ns(row.at("time_first"))), 8));
    EXPECT_EQ(v.at(key(153)), be(ns(row.at("time_last")) / 1000000, 8));
    // Exactly the fields the row shows carry an element: an absent field is
    // left out, not sent as zeros.
    std::set<int> want, got;
    for (const auto &[name, e] : elements) {
        const std::string &text = row.at(name);
        if (text.empty()) continue;
        want.insert(e.first);
        auto it = v.find(key(uint16_t(e.first), enterprise));
        if (it == v.end()) continue;
        EXPECT_EQ(hex(it->second), hex(bytes_from_text(name, e.second, text))) << name;
    }
    for (const auto &[k, bytes] : v)
        if (k >> 16 == enterprise) got.insert(int(k & 0xFFFF));
    EXPECT_EQ(got, want);
}

// What tshark showed of a run's messages against the host's CSV rows of the
// same run: every data set matched to its template, the flows in order with
// their addresses, ports, protocol, packets, MACs and enterprise elements.
void expect_tshark_shows_rows(const TsharkIpfix &shown, const std::vector<Row> &rows,
                              const std::map<std::string, std::pair<int, int>> &elements,
                              size_t messages) {
    ASSERT_TRUE(shown.error.empty()) << shown.error;
    const std::vector<TsharkFlow> &got = shown.flows;
    EXPECT_GE(shown.data_sets, messages);
    EXPECT_EQ(shown.with_template, shown.data_sets) << "a data set tshark could not match to a template";
    EXPECT_EQ(shown.pens, (std::set<std::string>{"32473"}));
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE("flow " + std::to_string(i) + " " + r.at("src_ip") + " -> " + r.at("dst_ip"));
        std::map<std::string, std::string> g = got[i].fields;
        bool v6 = r.at("ip_version") == "6";
        EXPECT_EQ(g[v6 ? "cflow.srcaddrv6" : "cflow.srcaddr"], r.at("src_ip"));
        EXPECT_EQ(g[v6 ? "cflow.dstaddrv6" : "cflow.dstaddr"], r.at("dst_ip"));
        EXPECT_EQ(g["cflow.srcport"], r.at("src_port"));
        EXPECT_EQ(g["cflow.dstport"], r.at("dst_port"));
        EXPECT_EQ(g["cflow.protocol"], r.at("protocol"));
        EXPECT_EQ(g["cflow.packets"], r.at("packets"));
        EXPECT_EQ(g["cflow.srcmac"], r.at("src_mac"));
        EXPECT_EQ(g["cflow.dstmac"], r.at("dst_mac"));
        std::map<int, std::string> want;
        for (const auto &[name, e] : elements)
            if (!r.at(name).empty()) want[e.first] = hex(bytes_from_text(name, e.second, r.at(name)));
        EXPECT_EQ(got[i].enterprise, want);
    }
}

// The demo run, to a UDP receiver on the IPv4 or IPv6 loopback; the
// messages decoded by the fixture's reader from the RFC.
TEST(HostExport, MessagesCarryWhatTheHostPrints) {
    struct Case {
        int family;
        const char *collector;  // printf pattern with the port
    } cases[] = {{AF_INET, "127.0.0.1:%u"}, {AF_INET6, "[::1]:%u"}};
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    auto elements = enterprise_elements(run_program(demo_args({"--ipfix-elements"}), dir.path));
    ASSERT_EQ(elements.size(), 16u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.collector);
        UdpReceiver receiver(c.family);
        if (!receiver.ok()) {
            if (c.family == AF_INET6) {
                std::printf("no IPv6 loopback here: the [::1] collector case is left out\n");
                continue;
            }
            FAIL() << "cannot bind 127.0.0.1";
        }
        char where[64];
        std::snprintf(where, sizeof where, c.collector, unsigned(receiver.port));
        Ran ran = run_program(demo_args({"--ipfix", where}), dir.path);
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::vector<Row> rows = csv_rows(ran.out);
        ASSERT_EQ(rows.size(), 19u) << ran.out;
        std::vector<std::vector<uint8_t>> messages = receiver.drain();
        EXPECT_NE(ran.err.find("19 of 19 flows sent in " + std::to_string(messages.size()) +
                               " messages"),
                  std::string::npos)
            << ran.err;
        Decoded d = decode(messages);
        ASSERT_EQ(d.records.size(), rows.size());
        // Sequence numbers count the data records sent before each message.
        uint32_t before = 0;
        size_t r = 0;
        for (const Message &m : d.messages) {
            EXPECT_EQ(m.version, 10u);
            EXPECT_EQ(m.sequence, before);
            EXPECT_LE(m.length, 1400u);
            for (const Set &s : m.sets)
                if (d.templates.count(s.id)) before += uint32_t(read_records(s, d.templates[s.id]).size());
        }
        // Records go out in the order the CSV prints them.
        std::set<uint16_t> template_ids;
        for (r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE("flow " + std::to_string(r) + " " + rows[r].at("src_ip") + " -> " +
                         rows[r].at("dst_ip"));
            template_ids.insert(d.records[r].first);
            expect_record_matches_row(d.records[r].second, rows[r], elements, 32473);
        }
        EXPECT_GE(template_ids.size(), 4u);  // the demo's presence sets
    }
}

// A template per presence set, named by the demo's flows: the flow without a
// tunnel carries no tunnel element, a Teredo flow carries its addresses,
// protocol and type, and the two use different templates.
TEST(HostExport, TemplatePerPresenceSet) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const uint32_t enterprise = 4242;
    Ran ran = run_program(demo_args({"--ipfix", "127.0.0.1:" + std::to_string(receiver.port),
                                     "--ipfix-enterprise", std::to_string(enterprise)}),
                          dir.path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<Row> rows = csv_rows(ran.out);
    Decoded d = decode(receiver.drain());
    ASSERT_EQ(d.records.size(), rows.size());
    int plain = -1, teredo = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].at("src_port") == "5353" && rows[i].at("dst_port") == "9999") plain = int(i);
        if (rows[i].at("TUN_TYPE") == "1" && rows[i].at("TUN_SRC_PORT") == "49152") teredo = int(i);
    }
    ASSERT_GE(plain, 0) << "the demo's plain UDP flow";
    ASSERT_GE(teredo, 0) << "the demo's Teredo flow with inner TCP";
    const Values &p = d.records[size_t(plain)].second, &t = d.records[size_t(teredo)].second;
    for (uint16_t tunnel_element = 1; tunnel_element <= 14; ++tunnel_element)
        EXPECT_EQ(p.count(key(tunnel_element, enterprise)), 0u) << tunnel_element;
    EXPECT_EQ(t.at(key(6, enterprise)), be(1, 1));  // TUN_TYPE: Teredo
    for (uint16_t present : {1, 2, 3, 4, 5, 7, 9, 10})
        EXPECT_EQ(t.count(key(present, enterprise)), 1u) << present;
    EXPECT_NE(d.records[size_t(plain)].first, d.records[size_t(teredo)].first);
    // Every element of the plug-in carries the enterprise number asked for.
    for (const auto &[id, tmpl] : d.templates)
        for (const Specifier &s : tmpl.specifiers) EXPECT_TRUE(s.enterprise == 0 || s.enterprise == enterprise);
}

// nfcapd, a collector nobody here wrote, receives the demo's flows; nfdump
// reads back the flows, packet and byte counts, outer TCP flags and outer
// addresses and ports that the host printed.
TEST(HostExport, NfdumpReadsTheDemoFlows) {
    if (!have("nfcapd") || !have("nfdump")) GTEST_SKIP() << "nfdump not installed (apt-get install nfdump)";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Nfcapd collector;
    std::string why = collector.start(dir.path);
    ASSERT_EQ(why, "");
    Ran ran = run_program(demo_args({"--ipfix", "127.0.0.1:" + std::to_string(collector.port)}), dir.path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::string file = collector.stop_and_file();
    ASSERT_FALSE(file.empty()) << "no closed nfcapd file; log:\n" << collector.log_text();
    std::vector<Row> printed = csv_rows(ran.out);
    ASSERT_EQ(printed.size(), 19u);

    std::string csv = run("TZ=UTC nfdump -r '" + file + "' -o csv 2>&1");
    std::vector<std::string> header;
    std::vector<Row> read = csv_rows(csv, &header);
    for (const char *column : {"sa", "da", "sp", "dp", "pr", "ipkt", "ibyt", "flg", "ts"})
        ASSERT_NE(std::find(header.begin(), header.end(), column), header.end()) << csv;
    std::multiset<std::string> want, got;
    // nfdump names the protocols it knows.
    auto protocol = [](const std::string &n) {
        static const std::map<std::string, std::string> names{
            {"1", "ICMP"}, {"6", "TCP"}, {"17", "UDP"}, {"41", "IPv6"}, {"58", "ICMP6"}};
        auto it = names.find(n);
        return it == names.end() ? n : it->second;
    };
    // nfdump's flags: CWR first, a dot for each clear bit.
    auto flags = [](const std::string &n) {
        std::string text = "CEUAPRSF";
        for (int i = 0; i < 8; ++i)
            if ((std::stoi(n) & (0x80 >> i)) == 0) text[size_t(i)] = '.';
        return text;
    };
    uint64_t tcp_with_flags = 0;
    for (const Row &r : printed) {
        want.insert(r.at("src_ip") + " " + r.at("dst_ip") + " " + r.at("src_port") + " " +
                    r.at("dst_port") + " " + protocol(r.at("protocol")) + " " + r.at("packets") +
                    " " + r.at("bytes") + " " + flags(r.at("tcp_flags")) + " " +
                    r.at("time_first").substr(0, 10));
        tcp_with_flags += r.at("tcp_flags") != "0";
    }
    EXPECT_GE(tcp_with_flags, 3u) << "the demo's TCP flows carry flags";
    for (const Row &r : read) {
        if (r.size() < header.size() || r.at("ts").rfind("20", 0) != 0) continue;  // summary lines
        struct tm tm {};
        strptime(r.at("ts").substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        got.insert(r.at("sa") + " " + r.at("da") + " " + r.at("sp") + " " + r.at("dp") + " " +
                   trim(r.at("pr")) + " " + r.at("ipkt") + " " + r.at("ibyt") + " " + trim(r.at("flg")) + " " +
                   std::to_string(timegm(&tm)));
    }
    EXPECT_EQ(got, want) << csv;
    std::string log = collector.log_text();
    EXPECT_NE(log.find("Flows: 19"), std::string::npos) << log;
    EXPECT_NE(log.find("Sequence Errors: 0"), std::string::npos) << log;
}

// tshark's IPFIX dissector decodes every data set of the demo run with its
// template, enterprise elements included, with the values the host printed.
TEST(HostExport, TsharkDecodesTheDemoFlows) {
    if (!have("tshark")) GTEST_SKIP() << "tshark not installed (apt-get install tshark)";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    auto elements = enterprise_elements(run_program(demo_args({"--ipfix-elements"}), dir.path));
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    Ran ran = run_program(demo_args({"--ipfix", "127.0.0.1:" + std::to_string(receiver.port)}), dir.path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<Row> rows = csv_rows(ran.out);
    std::vector<std::vector<uint8_t>> messages = receiver.drain();
    ASSERT_FALSE(messages.empty());

    // The datagrams as received, into a capture for tshark.
    std::vector<pb::Packet> packets;
    uint64_t sec = 1700000100;
    for (const auto &m : messages)
        packets.push_back({pb::eth(0x0800) + pb::ipv4(pb::ip4("127.0.0.1"), pb::ip4("127.0.0.1"), 17,
                                                      pb::udp(40000, receiver.port, pb::Bytes(m.begin(), m.end()))),
                           sec++, 0});
    std::string pcap = (dir.path / "ipfix.pcap").string();
    ASSERT_TRUE(pb::write_pcap(pcap, packets));
    std::string pdml = run("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(receiver.port) +
                           ",cflow -T pdml 2>/dev/null");
    ASSERT_NE(pdml.find("cflow"), std::string::npos) << "tshark printed no IPFIX";

    expect_tshark_shows_rows(tshark_ipfix(pdml), rows, elements, messages.size());
}

// ---- Timeouts through the command line ----

// A: UDP at 0, 5, 10 s, silent for 40 s, then 50 and 55 s.
// B: UDP every 20 s from 0 to 700 s.
constexpr uint64_t kT0 = 1700000000;
void write_timeout_capture(const std::string &path) {
    std::vector<std::pair<uint64_t, char>> times;
    for (uint64_t s : {0, 5, 10, 50, 55}) times.push_back({s, 'A'});
    for (uint64_t s = 0; s <= 700; s += 20) times.push_back({s, 'B'});
    std::stable_sort(times.begin(), times.end());
    std::vector<pb::Packet> packets;
    for (auto [s, flow] : times) {
        bool a = flow == 'A';
        pb::Bytes frame = pb::eth(0x0800) + pb::ipv4(pb::ip4(a ? "192.0.2.1" : "192.0.2.3"),
                                                     pb::ip4(a ? "192.0.2.2" : "192.0.2.4"), 17,
                                                     pb::udp(a ? 1000 : 3000, a ? 2000 : 4000,
                                                             pb::filler(8)));
        packets.push_back({frame, kT0 + s, 0});
    }
    ASSERT_TRUE(pb::write_pcap(path, packets));
}

struct Cut {
    char flow;
    uint64_t first_s, last_s;
    unsigned packets;
    bool operator==(const Cut &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Cut &c) {
    return o << c.flow << " " << c.first_s << "-" << c.last_s << " s, " << c.packets;
}

Cut cut_of(const std::string &first, const std::string &last, const std::string &packets,
           const std::string &src) {
    return {src == "192.0.2.1" ? 'A' : 'B', std::stoull(first) - kT0, std::stoull(last) - kT0,
            unsigned(std::stoul(packets))};
}

TEST(HostExport, TimeoutsCutFlowsOnPacketTime) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string capture = (dir.path / "timeouts.pcap").string();
    write_timeout_capture(capture);
    std::vector<Cut> b_every_packet;
    for (uint64_t s = 0; s <= 700; s += 20) b_every_packet.push_back({'B', s, s, 1});
    struct Case {
        std::vector<std::string> options;
        // In export order, as csv prints them: a flow cut by a timeout goes
        // out when the cut is seen (the next packet of its key, or the check
        // for idle flows once a second of packet time), not at the end.
        // Empty: checked flow by flow below.
        std::vector<Cut> want;
    } cases[] = {
        // Defaults, 300 s active and 30 s inactive: A's pause exports it
        // twice (the first part at A's next packet, the second once idle),
        // B is split every 300 s.
        {{},
         {{'A', 0, 10, 3}, {'A', 50, 55, 2}, {'B', 0, 300, 16}, {'B', 320, 620, 16}, {'B', 640, 700, 4}}},
        {{"--inactive-timeout", "60"},
         {{'A', 0, 55, 5}, {'B', 0, 300, 16}, {'B', 320, 620, 16}, {'B', 640, 700, 4}}},
        {{"--active-timeout", "1000"}, {{'A', 0, 10, 3}, {'A', 50, 55, 2}, {'B', 0, 700, 36}}},
        // Fractions of a second: B's 20 s gaps are past 19.5 s.
        {{"--inactive-timeout", "19.5"}, {}},
    };
    for (const Case &c : cases) {
        std::string label;
        for (const auto &o : c.options) label += o + " ";
        SCOPED_TRACE(label.empty() ? "defaults" : label);
        UdpReceiver receiver;
        ASSERT_TRUE(receiver.ok());
        std::vector<std::string> args{ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                                      "file=" + capture, "--no-eof-wait", "--format", "csv",
                                      "--ipfix", "127.0.0.1:" + std::to_string(receiver.port)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Ran ran = run_program(args, dir.path);
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::vector<Cut> printed;
        for (const Row &r : csv_rows(ran.out))
            printed.push_back(cut_of(r.at("time_first").substr(0, 10), r.at("time_last").substr(0, 10),
                                     r.at("packets"), r.at("src_ip")));
        if (!c.want.empty()) {
            EXPECT_EQ(printed, c.want);
        } else {
            // Every B packet is a flow of its own; A is cut as with the defaults.
            std::vector<Cut> a, b;
            for (const Cut &x : printed) (x.flow == 'A' ? a : b).push_back(x);
            EXPECT_EQ(a, (std::vector<Cut>{{'A', 0, 10, 3}, {'A', 50, 55, 2}}));
            EXPECT_EQ(b, b_every_packet);
        }
        unsigned total = 0;
        for (const Cut &x : printed) total += x.packets;
        EXPECT_EQ(total, 41u);  // every packet read is in exactly one flow
        // The collector gets the same flows in the same order.
        Decoded d = decode(receiver.drain());
        ASSERT_EQ(d.records.size(), printed.size());
        for (size_t i = 0; i < printed.size(); ++i) {
            const Values &v = d.records[i].second;
            uint64_t first_ms = rd64(v.at(key(152)).data()), last_ms = rd64(v.at(key(153)).data());
            Cut sent{rd32(v.at(key(8)).data()) == pb::ip4("192.0.2.1") ? 'A' : 'B',
                     first_ms / 1000 - kT0, last_ms / 1000 - kT0, unsigned(rd64(v.at(key(2)).data()))};
            EXPECT_EQ(sent, printed[i]) << "record " << i;
        }
    }

    // The table streams as well: the same flows in the same order as csv,
    // each line printed when its flow is exported.
    Ran table = run_program({ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                             "file=" + capture, "--fields", "src_ip,packets"},
                            dir.path);
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<std::pair<char, unsigned>> rows;
    std::istringstream in(table.out);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream cells(line);
        std::string src, packets;
        cells >> src >> packets;
        rows.push_back({src == "192.0.2.1" ? 'A' : 'B', unsigned(std::stoul(packets))});
    }
    EXPECT_EQ(rows, (std::vector<std::pair<char, unsigned>>{{'A', 3}, {'A', 2}, {'B', 16}, {'B', 16}, {'B', 4}}));
    EXPECT_NE(table.out.find("packets read: 41, flows: 5, in flows: 41, not taken: 0"), std::string::npos)
        << table.out;
}

// ---- The IPFIX file ----

// ipfixDump's data records: "(ELEMENT) name : value" or "(PEN/ELEMENT) ...".
std::vector<std::map<std::string, std::string>> ipfixdump_records(const std::string &text) {
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("--- data record", 0) == 0) {
            // The type records, under their options template, are not flows.
            if (!out.empty() && out.back().count("346")) out.pop_back();
            out.emplace_back();
        }
        size_t open = line.find('('), close = line.find(')'), colon = line.find(" : ");
        if (out.empty() || open == std::string::npos || close == std::string::npos ||
            colon == std::string::npos || trim(line.substr(0, open)).find_first_not_of('\t') != std::string::npos)
            continue;
        out.back()[line.substr(open + 1, close - open - 1)] = line.substr(colon + 3);
    }
    if (!out.empty() && out.back().count("346")) out.pop_back();
    return out;
}

// One run writes the CSV and the IPFIX file: read back by the test's own
// decoder, by tshark and by libfixbuf's ipfixDump, the file holds every
// flow the CSV shows, in the same order, with the same values.
TEST(HostExport, IpfixFileHoldsWhatTheHostPrints) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    auto elements = enterprise_elements(run_program(demo_args({"--ipfix-elements"}), dir.path));
    const std::string file = (dir.path / "demo.ipfix").string();
    Ran ran = run_program(demo_args({"--ipfix-file", file}), dir.path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<Row> rows = csv_rows(ran.out);
    ASSERT_EQ(rows.size(), 19u);
    const std::vector<std::vector<uint8_t>> messages = file_messages(read_file(file));
    EXPECT_NE(ran.err.find("ipfix-file: 19 of 19 flows written in " + std::to_string(messages.size()) +
                           " messages to " + file),
              std::string::npos)
        << ran.err;
    Decoded d = decode(messages);
    ASSERT_EQ(d.records.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("flow " + std::to_string(r));
        expect_record_matches_row(d.records[r].second, rows[r], elements, 32473);
    }

    if (!have("tshark")) {
        std::printf("tshark not installed (apt-get install tshark): its reading of the file is left out\n");
    } else {
        SCOPED_TRACE("tshark");
        std::string pdml = run("tshark -r '" + file + "' -T pdml 2>/dev/null");
        expect_tshark_shows_rows(tshark_ipfix(pdml), rows, elements, messages.size());
    }

    if (!have("ipfixDump")) {
        std::printf("ipfixDump not installed (apt-get install libfixbuf-tools): its reading of the file is left out\n");
        return;
    }
    SCOPED_TRACE("ipfixDump");
    auto dumped = ipfixdump_records(run("TZ=UTC ipfixDump --data --in '" + file + "' 2>&1"));
    ASSERT_EQ(dumped.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        std::map<std::string, std::string> &g = dumped[i];
        SCOPED_TRACE("flow " + std::to_string(i) + " " + r.at("src_ip") + " -> " + r.at("dst_ip"));
        const bool v6 = r.at("ip_version") == "6";
        // ipfixDump writes IPv6 groups with their leading zeros.
        EXPECT_EQ(address_bytes(g[v6 ? "27" : "8"]), address_bytes(r.at("src_ip")));
        EXPECT_EQ(address_bytes(g[v6 ? "28" : "12"]), address_bytes(r.at("dst_ip")));
        EXPECT_EQ(g["7"], r.at("src_port"));
        EXPECT_EQ(g["11"], r.at("dst_port"));
        EXPECT_EQ(g["4"], r.at("protocol"));
        EXPECT_EQ(g["2"], r.at("packets"));
        EXPECT_EQ(g["56"], r.at("src_mac"));
        // The millisecond start, "YYYY-MM-DD HH:MM:SS.mmm" in UTC.
        struct tm tm {};
        ASSERT_NE(strptime(g["152"].c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << g["152"];
        EXPECT_EQ(std::to_string(timegm(&tm)) + g["152"].substr(19, 4), r.at("time_first").substr(0, 14));
    }
}

// ---- Output faults ----

// Nothing listens on the collector's port: the connected socket hears the
// refusals; the summary counts them, and the status says the export failed.
TEST(HostExport, RefusedMessagesAreCountedAndFailTheRun) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string where = "127.0.0.1:" + std::to_string(free_udp_port());
    Ran ran = run_program(demo_args({"--ipfix", where}), dir.path);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(csv_rows(ran.out).size(), 19u) << "the other outputs are whole";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ran.err, m, std::regex(
        R"(ipfix: 19 of 19 flows sent in (\d+) messages to )" + where +
        R"(; (\d+) messages refused \(port unreachable\), 0 failed\n)")))
        << ran.err;
    EXPECT_EQ(m[1], m[2]) << "every message refused";
    const std::string said = "zembrat-host: ipfix: no collector listens at " + where;
    ASSERT_NE(ran.err.find(said), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find(said, ran.err.find(said) + 1), std::string::npos) << "said once";
}

// ---- Bad collector addresses ----

// Refused before any plug-in starts (the input here would not start: a
// missing file), with a message naming the address, status 2, no flow
// printed and no datagram sent to the port the address was meant to name.
TEST(HostExport, BadCollectorAddressSendsNothing) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    const std::string port = std::to_string(receiver.port);
    const std::string bad[] = {
        "127.0.0.1:" + port + "x", "127.0.0.256:" + port, "[127.0.0.1]:" + port,
        "127.0.0.1:0",             "127.0.0.1:99999",     "[::1",
        "[::1]:" + port + ":1",    "127.0.0.1:",          "",
    };
    for (const std::string &address : bad) {
        SCOPED_TRACE("'" + address + "'");
        Ran ran = run_program({ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params",
                               "file=" + (dir.path / "missing.pcap").string(), "--no-eof-wait",
                               "--ipfix", address},
                              dir.path);
        EXPECT_EQ(ran.status, 2) << ran.err;
        EXPECT_NE(ran.err.find("bad collector address '" + address + "'"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("did not start"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
    EXPECT_EQ(receiver.drain().size(), 0u);
}

}  // namespace
