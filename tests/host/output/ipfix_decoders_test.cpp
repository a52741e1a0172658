// The exporter's messages read by decoders nobody here wrote: tshark's
// IPFIX dissector over a capture of them, and a real collector (nfcapd)
// over loopback UDP, read back with nfdump. Each skips when its tool is absent.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "ipfix_fixture.h"
#include "tests/tool_fixture.h"

using namespace ipfix_test;
using namespace tool_test;
using pb::operator+;

namespace {

// 32473 is the enterprise number IANA reserves for documentation examples. The tshark test
// compares it as decimal text with each enterprise number the dissector reports.
constexpr uint32_t kEnterprise = 32473;

// A session of flows covering every template kind: IPv4 without a tunnel,
// IPv4 Teredo with every tunnel field, Teredo without countries, IPv6.
std::vector<Flow> session_flows() {
    std::vector<Flow> flows;
    // The template kind follows i % 4, so neighbouring flows never share a kind and each kind gets
    // 12 of the 48 flows. The exporter therefore has to keep switching templates within a message.
    for (int i = 0; i < 48; ++i) {
        Flow f;
        // The step is one second plus 3007 ns, so digits below the millisecond change from flow to
        // flow. Flow 2, for example, starts 2.000006014 s after the default, which lets the tshark
        // test tell nanosecond elements from millisecond ones.
        f.first += uint64_t(i) * 1000003007ull;
        // Durations run from 0 to 1.000000004 s. Every fifth flow, starting with flow 0, has first
        // equal to last.
        f.last = f.first + uint64_t(i % 5) * 250000001ull;
        f.packets = uint32_t(1 + i * 7);
        f.interface = uint16_t(i % 3);
        f.sport = uint16_t(1024 + i);
        f.dport = uint16_t(i % 2 ? 3544 : 53);
        f.protocol = i % 4 == 3 ? 6 : 17;
        f.src = "192.0.2." + std::to_string(1 + i);
        switch (i % 4) {
        case 0: f.valid = kTtlHop; break;
        case 1: f.valid = kAddr6 | kPort | kType | kTtlHop | kCountry; break;
        case 2: f.valid = kAddr6 | kPort | kType | kTtlHop; break;
        case 3:
            f.version = 6;
            // Addresses are later compared as text, so they must already be in the shortest form a
            // decoder prints. Here i is 3, 7, ... 47 and never 0, which matters because
            // "2001:db8:ffff::0" would be printed back as "2001:db8:ffff::".
            f.src = "2001:db8:" + std::to_string(i) + "::1";
            f.dst = "2001:db8:ffff::" + std::to_string(i);
            break;
        }
        // These are set on all flows, even where the valid mask lacks their bits; the mask alone
        // decides which enterprise fields are expected. The hop value runs from 64 down to 17.
        f.tun_sport = uint16_t(4000 + i);
        f.ttl_hop = uint8_t(64 - i);
        flows.push_back(f);
    }
    return flows;
}

// Small messages and frequent template refreshes, so the session spans
// many messages and re-sends its templates.
host::ipfix::Options session_options() {
    host::ipfix::Options o;
    o.max_message_size = 700;
    o.template_refresh_messages = 4;
    return o;
}

std::string hex(const uint8_t *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The enterprise fields a flow carries: element number -> value in hex.
std::map<int, std::string> expected_enterprise(const Flow &f) {
    // The expected bytes come from the same record layout the exporter is given, in memory order
    // with no byte swapping.
    Record r = make_record(f);
    std::map<int, std::string> out;
    // The element number is the position in kFields plus one, so reordering that table changes the
    // numbers expected here. A field whose bit is clear gets no entry.
    for (size_t i = 0; i < std::size(kFields); ++i)
        if (f.valid & kFields[i].bit)
            out[int(i + 1)] = hex(r.bytes + kFields[i].offset, size_t(kFields[i].length));
    return out;
}

std::string utc_text(uint64_t ns) {  // as the dissector shows absolute times
    time_t s = time_t(ns / 1000000000ull);
    tm t;
    gmtime_r(&s, &t);
    char buf[64];
    strftime(buf, sizeof buf, "%b %d, %Y %H:%M:%S", &t);
    char frac[16];
    // The fraction is padded to nine digits: 3007 ns becomes ".000003007".
    std::snprintf(frac, sizeof frac, ".%09llu", static_cast<unsigned long long>(ns % 1000000000ull));
    return std::string(buf) + frac + " UTC";
}

// ---- tshark ----

TEST(IpfixDecoders, TsharkDecodesEveryDataSet) {
    if (!have("tshark")) GTEST_SKIP() << "tshark not installed (apt-get install tshark)";
    host::FieldRegistry registry = make_registry();
    Capture cap;
    host::ipfix::Exporter ex(&registry, host::kDefaultMacOffset, session_options(), cap.sink());
    std::vector<Flow> flows = session_flows();
    for (const Flow &f : flows) ASSERT_TRUE(ex.add(make_record(f).data(), 0)) << ex.error();
    ASSERT_TRUE(ex.flush());
    // With templates refreshed every 4 messages, at least 6 are needed for the session to run past
    // a refresh.
    ASSERT_GE(cap.messages.size(), 6u);

    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<pb::Packet> packets;
    uint64_t sec = 1700000000;
    // Each message becomes the payload of its own UDP datagram to port 4739, stamped one second
    // after the previous one.
    for (const auto &m : cap.messages)
        packets.push_back({pb::eth(0x0800) + pb::ipv4(pb::ip4("127.0.0.1"), pb::ip4("127.0.0.1"), 17,
                                                      pb::udp(40000, 4739, pb::Bytes(m.begin(), m.end()))),
                           sec++, 0});
    std::string pcap = (dir.path / "ipfix.pcap").string();
    ASSERT_TRUE(pb::write_pcap(pcap, packets));
    // The -d option binds the port to the cflow dissector whatever tshark's defaults are. Errors
    // are dropped so that they can't mix with the XML being parsed.
    std::string pdml = run("tshark -r '" + pcap + "' -d udp.port==4739,cflow -T pdml 2>/dev/null");
    ASSERT_NE(pdml.find("cflow"), std::string::npos) << "tshark printed no IPFIX";

    TsharkIpfix shown = tshark_ipfix(pdml);
    ASSERT_TRUE(shown.error.empty()) << shown.error;
    std::vector<TsharkFlow> &got = shown.flows;
    // More data sets than messages means that at least one message carries several sets.
    EXPECT_GT(shown.data_sets, cap.messages.size());
    EXPECT_EQ(shown.with_template, shown.data_sets) << "a data set tshark could not match to a template";
    EXPECT_FALSE(shown.pens.empty());
    for (const std::string &p : shown.pens) EXPECT_EQ(p, std::to_string(kEnterprise));
    // Fatal on mismatch, because the loop below indexes got by flow number. That pairing also
    // requires flows to be decoded in the order they were added.
    ASSERT_EQ(got.size(), flows.size());
    for (size_t i = 0; i < flows.size(); ++i) {
        SCOPED_TRACE("flow " + std::to_string(i));
        const Flow &f = flows[i];
        // Looking up a missing field with [] yields an empty string, so an absent element shows up
        // as a failed comparison. Absence itself is tested with count.
        auto &g = got[i].fields;
        bool v6 = f.version == 6;
        EXPECT_EQ(g[v6 ? "cflow.srcaddrv6" : "cflow.srcaddr"], f.src);
        EXPECT_EQ(g[v6 ? "cflow.dstaddrv6" : "cflow.dstaddr"], f.dst);
        EXPECT_EQ(g.count(v6 ? "cflow.srcaddr" : "cflow.srcaddrv6"), 0u);
        EXPECT_EQ(g["cflow.srcport"], std::to_string(f.sport));
        EXPECT_EQ(g["cflow.dstport"], std::to_string(f.dport));
        EXPECT_EQ(g["cflow.protocol"], std::to_string(f.protocol));
        EXPECT_EQ(g["cflow.packets"], std::to_string(f.packets));
        EXPECT_EQ(g["cflow.inputint"], std::to_string(f.interface));
        EXPECT_EQ(g["cflow.ip_version"], std::to_string(f.version));
        EXPECT_EQ(g["cflow.srcmac"], "02:00:00:00:00:01");
        EXPECT_EQ(g["cflow.dstmac"], "02:00:00:00:00:02");
        // The nanosecond elements exact to the nanosecond, then the millisecond ones.
        auto ms = [](uint64_t ns) { return ns / 1000000 * 1000000; };
        // Both start times appear under one field name, joined by " | ". The second has its last
        // six digits zeroed, so .000003007 becomes .000000000.
        EXPECT_EQ(g["cflow.abstimestart"], utc_text(f.first) + " | " + utc_text(ms(f.first)));
        EXPECT_EQ(g["cflow.abstimeend"], utc_text(f.last) + " | " + utc_text(ms(f.last)));
        // Comparing whole maps also catches an enterprise element that was exported although its
        // bit is clear.
        EXPECT_EQ(got[i].enterprise, expected_enterprise(f));
    }
}

// ---- nfcapd / nfdump ----

std::string local_text(uint64_t ns) {  // nfdump's time column, in UTC
    // Fractions of a second are dropped, so this comparison is coarser than the tshark one.
    time_t s = time_t(ns / 1000000000ull);
    tm t;
    gmtime_r(&s, &t);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    return buf;
}

TEST(IpfixDecoders, NfdumpCollectorReadsTheFlows) {
    if (!have("nfcapd") || !have("nfdump")) GTEST_SKIP() << "nfdump not installed (apt-get install nfdump)";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    Nfcapd collector;
    // The collector must be listening before the exporter sends, since UDP does not resend
    // datagrams that arrive with no socket bound.
    std::string why = collector.start(dir.path);
    ASSERT_EQ(why, "");
    uint16_t port = collector.port;

    host::FieldRegistry registry = make_registry();
    std::string error;
    auto ex = host::ipfix::open_udp_exporter("127.0.0.1:" + std::to_string(port), &registry,
                                             host::kDefaultMacOffset, session_options(), error);
    ASSERT_NE(ex, nullptr) << error;
    std::vector<Flow> flows = session_flows();
    for (const Flow &f : flows) ASSERT_TRUE(ex->add(make_record(f).data(), 0)) << ex->error();
    ASSERT_TRUE(ex->flush()) << ex->error();
    std::string file = collector.stop_and_file();  // after a moment to read its socket
    std::string nflog = collector.log_text();
    ASSERT_FALSE(file.empty()) << "no closed nfcapd file; log:\n" << nflog;
    EXPECT_NE(nflog.find("Flows: " + std::to_string(flows.size())), std::string::npos) << nflog;
    // IPFIX sequence numbers count data records, so zero errors means the exporter's count agrees
    // with what the collector received.
    EXPECT_NE(nflog.find("Sequence Errors: 0"), std::string::npos) << nflog;

    // nfdump prints local time, so TZ=UTC is needed to match the expected text, which is built
    // with gmtime_r.
    std::string csv = run("TZ=UTC nfdump -r '" + file + "' -o csv 2>&1");
    std::vector<std::string> lines = split(csv, '\n');
    // Header: find the columns by name.
    ASSERT_FALSE(lines.empty()) << csv;
    std::vector<std::string> head = split(lines[0], ',');
    auto col = [&](const char *name) {
        auto it = std::find(head.begin(), head.end(), name);
        return it == head.end() ? size_t(-1) : size_t(it - head.begin());
    };
    size_t ts = col("ts"), te = col("te"), sa = col("sa"), da = col("da"), sp = col("sp"),
           dp = col("dp"), pr = col("pr"), ipkt = col("ipkt"), input = col("in");
    ASSERT_NE(ipkt, size_t(-1)) << lines[0];
    ASSERT_NE(input, size_t(-1)) << lines[0];

    // Multisets make row order irrelevant while still counting duplicates, so a flow stored twice
    // fails.
    std::multiset<std::string> want, have_rows;
    for (const Flow &f : flows)
        want.insert(local_text(f.first) + "|" + local_text(f.last) + "|" + f.src + "|" + f.dst +
                    "|" + std::to_string(f.sport) + "|" + std::to_string(f.dport) + "|" +
                    (f.protocol == 6 ? "TCP" : "UDP") + "|" + std::to_string(f.packets) + "|" +
                    std::to_string(f.interface));
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> c = split(lines[i], ',');
        if (c.size() < head.size()) continue;  // summary lines
        // The first 19 characters are "YYYY-MM-DD HH:MM:SS"; anything after them, such as
        // milliseconds, is cut to match local_text.
        have_rows.insert(c[ts].substr(0, 19) + "|" + c[te].substr(0, 19) + "|" + c[sa] + "|" +
                         c[da] + "|" + c[sp] + "|" + c[dp] + "|" + trim(c[pr]) + "|" + c[ipkt] +
                         "|" + c[input]);
    }
    EXPECT_EQ(have_rows, want) << csv;
}

}  // namespace
