// The IPFIX exporter's messages, read back with the test's own reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <memory>

#include <set>
#include <sstream>

#include "host/output/ipfix_file.h"
#include "ipfix_fixture.h"
#include "tests/tool_fixture.h"

using namespace ipfix_test;
using tool_test::UdpReceiver;
using host::ipfix::Exporter;
using host::ipfix::Options;

namespace {

// The clock reads through the pointer on each call, so a test moves time by changing its variable,
// which must outlive the exporter that uses these options.
Options fixed_clock(uint32_t *now) {
    Options o;
    o.clock = [now] { return *now; };
    return o;
}

// A message's sequence number is the count of data records in the messages before it, so a header
// can only be checked against the whole run of flushes that led to it.
TEST(IpfixExporter, HeaderAndSequenceNumbers) {
    host::FieldRegistry registry = make_registry();
    Capture cap;
    uint32_t now = 1700000100;
    Options o = fixed_clock(&now);
    o.observation_domain = 77;
    Exporter ex(&registry, host::kDefaultMacOffset, o, cap.sink());
    // The same record bytes are added again and again, since only the headers and the record count
    // are looked at.
    Record r = make_record({});
    // Messages of 3, 0 (empty flush sends nothing), 2 and 1 records.
    for (int n : {3, 0, 2, 1}) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(ex.add(r.data(), 0));
        ASSERT_TRUE(ex.flush());
        // The clock also steps after the empty flush, which is why one second is missing from the
        // export times.
        ++now;
    }
    Decoded d = decode(cap.messages);
    ASSERT_EQ(d.messages.size(), 3u);
    // Flushes of 3, 0, 2 and 1 records at seconds 100, 101, 102 and 103: the empty one leaves no
    // message, so the sequence runs 0, 0 + 3 = 3, 3 + 2 = 5 and the times skip 101.
    const uint32_t seq[] = {0, 3, 5}, time[] = {1700000100, 1700000102, 1700000103};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.messages[i].version, 10u);
        EXPECT_EQ(d.messages[i].domain, 77u);
        EXPECT_EQ(d.messages[i].sequence, seq[i]) << "message " << i;
        EXPECT_EQ(d.messages[i].export_time, time[i]) << "message " << i;
    }
    EXPECT_EQ(d.records.size(), 6u);
    EXPECT_EQ(ex.records_sent(), 6u);
}

// A flow without a tunnel and a Teredo flow: different templates, the
// first without tunnel elements; enterprise bit and number on every plug-in field.
TEST(IpfixExporter, TemplatePerPresenceSet) {
    host::FieldRegistry registry = make_registry();
    Capture cap;
    Options o;
    o.enterprise_number = 4242;
    Exporter ex(&registry, host::kDefaultMacOffset, o, cap.sink());
    Flow plain;  // only TTL_HOP present
    Flow teredo;
    teredo.valid = kAddr6 | kPort | kType | kTtlHop | kCountry;
    Flow no_country = teredo;
    // Only the country bit is cleared, so this flow differs from the Teredo one in a single field
    // and still needs a template of its own.
    no_country.valid &= ~kCountry;
    for (const Flow &f : {plain, teredo, plain, no_country, teredo})
        ASSERT_TRUE(ex.add(make_record(f).data(), 0));
    ASSERT_TRUE(ex.flush());
    Decoded d = decode(cap.messages);
    // Five flows but three presence sets: the repeated plain and Teredo flows reuse the template
    // already announced for them.
    ASSERT_EQ(d.templates.size(), 3u);
    ASSERT_EQ(d.records.size(), 5u);
    // The first member of a decoded record is its template id. The flows went in as plain, teredo,
    // plain, no_country, teredo, so 0 pairs with 2 and 1 with 4, while 3 stands alone.
    EXPECT_EQ(d.records[0].first, d.records[2].first);
    EXPECT_EQ(d.records[1].first, d.records[4].first);
    EXPECT_NE(d.records[0].first, d.records[1].first);
    EXPECT_NE(d.records[1].first, d.records[3].first);

    struct Case {
        size_t record;
        std::vector<int> fields;  // registry indices expected present
    } cases[] = {{0, {5}}, {1, {0, 1, 2, 3, 4, 5, 6}}, {3, {0, 1, 2, 3, 4, 5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        const Template &t = d.templates.at(d.records[c.record].first);
        std::vector<int> got;
        for (const Specifier &s : t.specifiers) {
            // Enterprise number 0 marks a standard element; those are left out here and counted
            // after the loop.
            if (s.enterprise == 0) continue;
            EXPECT_EQ(s.enterprise, 4242u);
            // These options set no known_fields, and the numbers come out as registry index plus
            // one: element 1 is kFields[0], element 6 is kFields[5]. With a table of known names
            // the numbers would follow the name, and this subtraction would not hold.
            got.push_back(s.id - 1);
            EXPECT_EQ(s.length, kFields[s.id - 1].length);
        }
        EXPECT_EQ(got, c.fields);
        // The standard part is the same whatever the plug-in fields.
        EXPECT_EQ(t.specifiers.size() - got.size(), host::ipfix::standard_elements(4, true).size());
    }
    const Values &v = d.records[1].second;
    pb::Ip6 tun_src = pb::ip6(teredo.tun_src.c_str());
    EXPECT_EQ(v.at(key(1, 4242)), std::vector<uint8_t>(tun_src.begin(), tun_src.end()));
    EXPECT_EQ(v.at(key(3, 4242)), be(80, 2));
    EXPECT_EQ(v.at(key(4, 4242)), be(51000, 2));
    EXPECT_EQ(v.at(key(5, 4242)), be(1, 1));
    EXPECT_EQ(v.at(key(6, 4242)), be(63, 1));
    // A text field goes out at its full registered length of four bytes, the closing zero
    // included.
    EXPECT_EQ(v.at(key(7, 4242)), (std::vector<uint8_t>{'C', 'Z', 'E', 0}));
}

// The host's own fields: numbers in network order, addresses back in wire
// order from the record's forms, times as NTP timestamps.
TEST(IpfixExporter, StandardElementValues) {
    Flow v4;
    Flow v6;
    v6.version = 6;
    v6.src = "2001:db8:1:2:3:4:5:6";
    v6.dst = "fe80::aabb:ccdd";
    v6.protocol = 6;
    v6.sport = 443;
    v6.dport = 1;
    // The interface number is widened to a four-byte element, so the largest 16-bit value must
    // arrive as 65535 and not sign-extended.
    v6.interface = 65535;
    // Above 2^31 - 1 = 2147483647, so a signed step on the way to the eight-byte counter would
    // show as a wrong value.
    v6.packets = 4000000000u;
    v6.tcp_flags = 0;
    Capture cap;
    // A null registry means no plug-in fields: the templates hold standard elements alone.
    Exporter ex(nullptr, host::kDefaultMacOffset, {}, cap.sink());
    ASSERT_TRUE(ex.add(make_record(v4).data(), 0));
    ASSERT_TRUE(ex.add(make_record(v6).data(), 0));
    ASSERT_TRUE(ex.flush());
    Decoded d = decode(cap.messages);
    ASSERT_EQ(d.records.size(), 2u);
    ASSERT_NE(d.records[0].first, d.records[1].first) << "one template per address family";

    const Values &a = d.records[0].second;
    EXPECT_EQ(a.at(key(8)), (std::vector<uint8_t>{192, 0, 2, 1}));
    EXPECT_EQ(a.at(key(12)), (std::vector<uint8_t>{198, 51, 100, 7}));
    // An IPv4 flow must not carry the IPv6 source element at all, not even as zeros; the IPv6
    // record is checked the other way round for element 8.
    EXPECT_EQ(a.count(key(27)), 0u);
    EXPECT_EQ(a.at(key(60)), be(4, 1));
    EXPECT_EQ(a.at(key(4)), be(17, 1));
    EXPECT_EQ(a.at(key(7)), be(3544, 2));
    EXPECT_EQ(a.at(key(11)), be(40000, 2));
    EXPECT_EQ(a.at(key(2)), be(3, 8));
    // More than 32 bits can hold (4294967295), so the byte count has to stay 64 bits wide from
    // record to message.
    EXPECT_EQ(a.at(key(1)), be(5000000000ull, 8));
    EXPECT_EQ(a.at(key(6)), be(0x12, 2));
    EXPECT_EQ(a.at(key(10)), be(2, 4));
    EXPECT_EQ(a.at(key(56)), std::vector<uint8_t>(pb::kSrcMac.begin(), pb::kSrcMac.end()));
    EXPECT_EQ(a.at(key(80)), std::vector<uint8_t>(pb::kDstMac.begin(), pb::kDstMac.end()));
    // 1700000000.123456789 s: NTP seconds + 2208988800, fraction ceil(0.123456789 * 2^32).
    EXPECT_EQ(a.at(key(156)), be((1700000000ull + 2208988800ull) << 32 | 530242872ull, 8));
    // The flow ends half a second past the full second, and half of 2^32 is 0x80000000.
    EXPECT_EQ(a.at(key(157)), be((1700000001ull + 2208988800ull) << 32 | 0x80000000ull, 8));
    // The same start and end again in whole milliseconds since 1970: .123456789 s gives 123 and .5
    // s gives 500. Unlike the NTP form, no era offset is added.
    EXPECT_EQ(a.at(key(152)), be(1700000000123ull, 8));
    EXPECT_EQ(a.at(key(153)), be(1700000001500ull, 8));

    const Values &b = d.records[1].second;
    pb::Ip6 src = pb::ip6(v6.src.c_str()), dst = pb::ip6(v6.dst.c_str());
    EXPECT_EQ(b.at(key(27)), std::vector<uint8_t>(src.begin(), src.end()));
    EXPECT_EQ(b.at(key(28)), std::vector<uint8_t>(dst.begin(), dst.end()));
    EXPECT_EQ(b.count(key(8)), 0u);
    EXPECT_EQ(b.at(key(60)), be(6, 1));
    EXPECT_EQ(b.at(key(2)), be(4000000000u, 8));
    // Zero flags are still a value: the element stays in the record instead of being dropped.
    EXPECT_EQ(b.at(key(6)), be(0, 2));
    EXPECT_EQ(b.at(key(10)), be(65535, 4));
    EXPECT_EQ(b.at(key(7)), be(443, 2));
}

// The fraction is rounded up so that a reader who truncates gets the same nanosecond back: for 1
// ns, 5 * 10^9 / 2^32 is 1.16 and gives 1, while 4 would give 0.93 and so 0. Even 999999999 ns
// stays below 2^32, so rounding never carries into the seconds.
TEST(IpfixExporter, NtpTimestamps) {
    struct Case {
        uint64_t ns;
        uint64_t ntp;
    } cases[] = {
        {0, 2208988800ull << 32},
        {1500000000ull, (2208988801ull << 32) | 0x80000000ull},
        {1, (2208988800ull << 32) | 5},                         // ceil(2^32 / 10^9)
        {999999999ull, (2208988800ull << 32) | 0xFFFFFFFCull},  // ceil(0.999999999 * 2^32)
        // 2036-02-07 06:28:16 UTC: NTP era 1 starts, the seconds word wraps to 0.
        {2085978496ull * 1000000000ull, 0},
    };
    // The last case wraps because 2085978496 + 2208988800 is exactly 2^32, one more than the
    // 32-bit seconds word holds.
    for (const Case &c : cases) EXPECT_EQ(host::ipfix::ntp_from_unix_ns(c.ns), c.ntp) << c.ns;
}

// Many records under a small limit: every message within it, sequence
// numbers counting the data records of the earlier messages, every record
// decodable with a template sent before it.
TEST(IpfixExporter, MessageSizeLimit) {
    host::FieldRegistry registry = make_registry();
    for (size_t limit : {260u, 333u, 1400u}) {
        SCOPED_TRACE(limit);
        Capture cap;
        Options o;
        o.max_message_size = limit;
        Exporter ex(&registry, host::kDefaultMacOffset, o, cap.sink());
        const int n = 500;
        for (int i = 0; i < n; ++i) {
            Flow f;
            // The packet count doubles as the record's serial number, which lets the decoded order
            // be checked further down.
            f.packets = uint32_t(i);
            // Every third flow has the tunnel fields, so two templates alternate and the exporter
            // keeps switching sets inside a message, the costly case for its size sums.
            f.valid = i % 3 ? kTtlHop : kAddr6 | kPort | kTtlHop;
            ASSERT_TRUE(ex.add(make_record(f).data(), 0)) << ex.error();
        }
        ASSERT_TRUE(ex.flush());
        Decoded d = decode(cap.messages);
        ASSERT_EQ(d.records.size(), size_t(n));
        uint32_t expected_seq = 0;
        size_t at = 0;
        for (size_t m = 0; m < d.messages.size(); ++m) {
            EXPECT_LE(cap.messages[m].size(), limit);
            EXPECT_EQ(d.messages[m].sequence, expected_seq);
            // Only sets whose id names a data template count. Template sets and type records take
            // up room in a message but must not move the sequence number.
            for (const Set &s : d.messages[m].sets)
                if (d.templates.count(s.id)) expected_seq += uint32_t(read_records(s, d.templates.at(s.id)).size());
        }
        // Serial numbers 0 to 499 in order: no record was lost, doubled or moved when a message
        // was closed to make room.
        for (const auto &[id, v] : d.records) EXPECT_EQ(v.at(key(2)), be(at++, 8));
        // Messages are filled: a message was closed only because the next
        // record (at most ~95 bytes + set header + a template set of ~130)
        // or type record (~130) did not fit.
        for (size_t m = 0; m + 1 < cap.messages.size(); ++m)
            EXPECT_GT(cap.messages[m].size() + 230, limit) << "message " << m;
    }
}

// A record that would not fit even an empty message is refused by add() itself, with nothing
// handed to the sink.
TEST(IpfixExporter, RecordLargerThanAnyMessageFails) {
    host::FieldRegistry registry = make_registry();
    Capture cap;
    Options o;
    o.max_message_size = 100;
    Exporter ex(&registry, host::kDefaultMacOffset, o, cap.sink());
    EXPECT_FALSE(ex.add(make_record({}).data(), 0));
    EXPECT_NE(ex.error().find("does not fit"), std::string::npos) << ex.error();
    // The refused record leaves nothing pending, so this is a flush of an empty message, which
    // succeeds without sending.
    EXPECT_TRUE(ex.flush());
    EXPECT_TRUE(cap.messages.empty());
}

// Templates go out again after N messages or T seconds, and after a failed send.
TEST(IpfixExporter, TemplateRefresh) {
    Record r = make_record({});
    auto has_template = [](const std::vector<uint8_t> &m) {
        // Set id 2 is IPFIX's template set; data sets carry the id of their template, 256 or
        // higher.
        for (const Set &s : read_message(m).sets)
            if (s.id == 2) return true;
        return false;
    };
    struct Case {
        const char *name;
        uint32_t messages, seconds, step;  // clock step per message
        std::vector<bool> expected;
    } cases[] = {
        {"every 3 messages", 3, 0, 100, {1, 0, 0, 1, 0, 0, 1}},
        {"every 10 s", 0, 10, 4, {1, 0, 0, 1, 0, 0, 1}},
        {"either", 5, 6, 2, {1, 0, 0, 1, 0, 0, 1}},
    };
    // A zero turns that limit off: in the first case 100 s pass per message and only the count
    // matters. In the second, messages at 0, 4, 8 and 12 s resend at 12, the first one at or past
    // 10. In the third, 6 s are up at message 3, before five messages are, and reaching the limit
    // exactly is enough.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap;
        uint32_t now = 1000;
        Options o = fixed_clock(&now);
        o.template_refresh_messages = c.messages;
        o.template_refresh_seconds = c.seconds;
        Exporter ex(nullptr, 0, o, cap.sink());
        std::vector<bool> got;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            ASSERT_TRUE(ex.add(r.data(), 0));
            ASSERT_TRUE(ex.flush());
            got.push_back(has_template(cap.messages.back()));
            now += c.step;
        }
        EXPECT_EQ(got, c.expected);
    }

    // A failed send: error, sequence not advanced, templates re-announced.
    Capture cap;
    bool fail = false;
    Options o;
    // Both refresh limits are off, so a template set in the second message that arrives can only
    // come from the failed send.
    o.template_refresh_messages = 0;
    o.template_refresh_seconds = 0;
    Exporter ex(nullptr, 0, o, [&](const uint8_t *d, size_t n, std::string &why) {
        if (fail) {
            why = "no route";
            return false;
        }
        cap.messages.emplace_back(d, d + n);
        return true;
    });
    ASSERT_TRUE(ex.add(r.data(), 0) && ex.flush());
    fail = true;
    ASSERT_TRUE(ex.add(r.data(), 0));
    EXPECT_FALSE(ex.flush());
    EXPECT_NE(ex.error().find("no route"), std::string::npos) << ex.error();
    fail = false;
    ASSERT_TRUE(ex.add(r.data(), 0) && ex.flush());
    ASSERT_EQ(cap.messages.size(), 2u);
    EXPECT_TRUE(has_template(cap.messages[1]));
    // One, not two: the record in the failed message is lost and not counted, so the sequence
    // covers just the flow that was sent.
    EXPECT_EQ(read_message(cap.messages[1]).sequence, 1u);
    EXPECT_EQ(ex.messages_failed(), 1u);

    // A send that fails because the next record does not fit: the pending
    // message is lost, the record goes into the next one.
    o.max_message_size = 200;
    Capture small;
    Exporter ex2(nullptr, 0, o, [&](const uint8_t *d, size_t n, std::string &why) {
        if (fail) {
            why = "no route";
            return false;
        }
        small.messages.emplace_back(d, d + n);
        return true;
    });
    // The sink fails from the start, so the first message, with its templates, is the one that
    // gets lost.
    fail = true;
    // add() returns true while records fit the pending message. The first that does not fit forces
    // a send, which fails, and add() returns false; packets then still holds that record's number.
    // The bound of 100 ends the loop should no send ever happen.
    uint32_t packets = 1;
    while (ex2.add(make_record({.packets = packets}).data(), 0)) ASSERT_LT(++packets, 100u);
    fail = false;
    // No record was added since the failure, so what this flush sends is the record that add()
    // kept although it returned false.
    ASSERT_TRUE(ex2.flush());
    Decoded d = decode(small.messages);
    ASSERT_EQ(d.messages.size(), 1u);
    ASSERT_EQ(d.messages[0].sets.size(), 2u) << "templates again, then the record";
    ASSERT_EQ(d.records.size(), 1u);
    EXPECT_EQ(d.records[0].second.at(key(2)), be(packets, 8)) << "the record that met the failure";
    EXPECT_EQ(ex2.messages_failed(), 1u);
}

TEST(IpfixExporter, ElementTable) {
    host::FieldRegistry registry = make_registry();
    std::ostringstream out;
    host::ipfix::print_element_table(out, &registry, true);
    std::map<std::pair<uint32_t, uint32_t>, std::pair<int, std::string>> rows;
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // Only the first four columns are read; whatever follows the name on a line is ignored.
        uint32_t enterprise, id;
        int length;
        std::string name;
        ASSERT_TRUE(fields >> enterprise >> id >> length >> name) << line;
        rows[{enterprise, id}] = {length, name};
    }
    for (size_t i = 0; i < std::size(kFields); ++i)
        EXPECT_EQ(rows.at({32473, uint32_t(i + 1)}),
                  std::make_pair(int(kFields[i].length), std::string(kFields[i].name)));
    // Kept as a set because the IPv4 and IPv6 lists share elements, such as the IP version (60),
    // and the table is expected to have one row for each.
    std::set<uint16_t> standard;
    for (int v : {4, 6})
        for (const auto &e : host::ipfix::standard_elements(v, true)) {
            EXPECT_EQ(rows.at({0, e.id}), std::make_pair(int(e.length), e.name));
            standard.insert(e.id);
        }
    // The sizes must match too, so a row that belongs to neither list is noticed.
    EXPECT_EQ(rows.size(), std::size(kFields) + standard.size());
}

// Without a port, 4739 is taken. An IPv6 address needs brackets to carry a port, since a bare
// "::1" is read whole as an address; brackets around an IPv4 address are refused, as are port 0
// and ports above 65535.
TEST(IpfixCollector, Addresses) {
    struct Case {
        const char *text;
        int family;  // 0: rejected
        uint16_t port;
        const char *address;
    } cases[] = {
        {"127.0.0.1", AF_INET, 4739, "127.0.0.1"},
        {"127.0.0.1:9995", AF_INET, 9995, "127.0.0.1"},
        {"[::1]:4740", AF_INET6, 4740, "::1"},
        {"[::1]", AF_INET6, 4739, "::1"},
        {"::1", AF_INET6, 4739, "::1"},
        {"", 0, 0, nullptr},
        {":4739", 0, 0, nullptr},
        {"127.0.0.1:", 0, 0, nullptr},
        {"127.0.0.1:0", 0, 0, nullptr},
        {"127.0.0.1:65536", 0, 0, nullptr},
        {"127.0.0.1:47x9", 0, 0, nullptr},
        {"300.1.2.3:4739", 0, 0, nullptr},
        {"127.0.0:4739", 0, 0, nullptr},
        {"[::1", 0, 0, nullptr},
        {"[::1]4739", 0, 0, nullptr},
        {"[::1]:", 0, 0, nullptr},
        {"[127.0.0.1]:4739", 0, 0, nullptr},
        {"::1::2", 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        host::ipfix::Collector col;
        std::string error;
        bool ok = host::ipfix::parse_collector(c.text, col, error);
        ASSERT_EQ(ok, c.family != 0) << error;
        if (!ok) {
            EXPECT_NE(error.find("bad collector address"), std::string::npos) << error;
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            // The one-call form fails the same way, so nothing is ever sent.
            std::string error2;
            EXPECT_EQ(host::ipfix::open_udp_exporter(c.text, nullptr, 0, {}, error2), nullptr);
            EXPECT_EQ(error2, error);
            continue;
        }
        // The family decides which socket address form the storage holds, so it is checked before
        // the casts below.
        ASSERT_EQ(col.address.ss_family, c.family);
        char text[64];
        if (c.family == AF_INET) {
            auto *sa = reinterpret_cast<sockaddr_in *>(&col.address);
            EXPECT_EQ(ntohs(sa->sin_port), c.port);
            inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
        } else {
            auto *sa = reinterpret_cast<sockaddr_in6 *>(&col.address);
            EXPECT_EQ(ntohs(sa->sin6_port), c.port);
            inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
        }
        EXPECT_STREQ(text, c.address);
    }
}

// Real UDP over loopback, IPv4 and IPv6: the datagrams are the messages.
TEST(IpfixCollector, SendsOverUdp) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        UdpReceiver receiver(family);
        ASSERT_TRUE(receiver.created);
        if (!receiver.ok()) {
            // The skip ends the whole test, which is why IPv4 comes first in the list: it has been
            // checked by then.
            if (family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback here";
            FAIL() << "cannot bind 127.0.0.1";
        }
        uint16_t port = receiver.port;
        std::string where = (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
        std::string error;
        auto ex = host::ipfix::open_udp_exporter(where, nullptr, host::kDefaultMacOffset, {}, error);
        ASSERT_NE(ex, nullptr) << error;
        Record r = make_record({});
        // Forty records are more than one datagram takes at the default limit, so add() has to
        // send on its own before the flush.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(ex->add(r.data(), 0)) << ex->error();
        ASSERT_TRUE(ex->flush()) << ex->error();
        ASSERT_GE(ex->messages_sent(), 2u);
        std::vector<std::vector<uint8_t>> got;
        pollfd p{receiver.fd, POLLIN, 0};
        // Ends when as many datagrams have come as were sent, or after two seconds without one, so
        // a lost datagram shows as missing records and not as a hang.
        while (got.size() < ex->messages_sent() && poll(&p, 1, 2000) == 1) {
            // Larger than any UDP datagram, so recv() cannot cut a message short.
            uint8_t buf[65536];
            ssize_t n = recv(receiver.fd, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            got.emplace_back(buf, buf + n);
        }
        Decoded d = decode(got);
        EXPECT_EQ(d.records.size(), 40u);
    }
}

// A collector that goes away and comes back on the same port: the connected
// socket hears each refusal (ICMP port unreachable) on the next send, which
// still goes out; refusals are counted and reported, and the first message
// after the return carries the templates again. Refused at the end too.
TEST(IpfixCollector, RefusalsAreCountedAndTheCollectorGetsTheNextMessage) {
    auto receiver = std::make_unique<UdpReceiver>();
    ASSERT_TRUE(receiver->ok());
    const uint16_t port = receiver->port;
    std::string error;
    Options o;
    // With no periodic refresh, templates seen later can only be due to a refusal.
    o.template_refresh_messages = 0;
    o.template_refresh_seconds = 0;
    auto ex = host::ipfix::open_udp_exporter("127.0.0.1:" + std::to_string(port), nullptr,
                                             host::kDefaultMacOffset, o, error);
    ASSERT_NE(ex, nullptr) << error;
    EXPECT_TRUE(ex->may_recover());
    Record r = make_record({});
    ASSERT_TRUE(ex->add(r.data(), 0) && ex->flush()) << ex->error();
    EXPECT_EQ(receiver->drain(50).size(), 1u);

    receiver.reset();  // nothing listens on the port now
    std::vector<bool> flushed;
    // The first send has no refusal to hear yet and succeeds. The second hears of the first and
    // the third of the second, so two are counted here and the third is still waiting.
    for (int i = 0; i < 3; ++i) flushed.push_back(ex->add(r.data(), 0) && ex->flush());
    EXPECT_EQ(flushed, (std::vector<bool>{true, false, false}))
        << "each refusal is heard on the next send";
    EXPECT_NE(ex->error().find("no collector listens at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << ex->error();
    EXPECT_EQ(ex->messages_refused(), 2u);

    receiver = std::make_unique<UdpReceiver>();
    ASSERT_TRUE(receiver->ok());
    if (receiver->port != port) {
        // Bound anew on a free port; only the same port shows the return.
        receiver.reset();
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << "port taken meanwhile";
        // A fresh receiver serves as the holder for the socket bound by hand: its own is closed
        // and replaced. Its port member still names the replaced socket's port, so use the local
        // variable from here on.
        receiver = std::make_unique<UdpReceiver>();
        close(receiver->fd);
        receiver->fd = fd;
    }
    // False although the message is sent: the result reports the earlier refusal, not the fate of
    // this message.
    EXPECT_FALSE(ex->add(r.data(), 0) && ex->flush()) << "the third refusal, heard now";
    EXPECT_EQ(ex->messages_refused(), 3u);
    std::vector<std::vector<uint8_t>> back = receiver->drain(50);
    ASSERT_EQ(back.size(), 1u) << "the message that heard the refusal still went out";
    Message m = read_message(back[0]);
    ASSERT_EQ(m.sets.size(), 2u);
    EXPECT_EQ(m.sets[0].id, 2u) << "templates again for the collector that came back";
    // One before the collector left, three while it was away and one after: a refused message
    // still counts as sent, and none counts as failed.
    EXPECT_EQ(ex->messages_sent(), 5u);
    EXPECT_EQ(ex->messages_failed(), 0u);

    receiver.reset();
    ASSERT_TRUE(ex->add(r.data(), 0));
    // No later send can hear the refusal of the last message, so finish() has to wait for it, or
    // the loss would go unreported.
    EXPECT_FALSE(ex->finish()) << "the last message's refusal, waited for at the end";
    EXPECT_EQ(ex->messages_refused(), 4u);
}

// An IPFIX file holds the messages one after another, templates once. A
// write that fails half way (a file size limit, standing in for a full
// disk) cuts the file back to its whole messages, which still decode.
TEST(IpfixFile, WholeMessagesOrTheFailure) {
    tool_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    host::FieldRegistry registry = make_registry();
    Record r = make_record({});
    const std::string path = (dir.path / "flows.ipfix").string();
    std::string error;
    {
        auto file = host::ipfix::IpfixFile::open(path, &registry, host::kDefaultMacOffset, {}, error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_FALSE(file->may_recover());
        for (int m = 0; m < 3; ++m) {
            for (int i = 0; i < 500; ++i) ASSERT_TRUE(file->add(r.data(), 0)) << file->error();
            ASSERT_TRUE(file->flush());
        }
        ASSERT_TRUE(file->finish()) << file->error();
        EXPECT_EQ(file->records_written(), 1500u);
        Decoded d = decode(file_messages(tool_test::read_file(path)));
        EXPECT_EQ(d.records.size(), 1500u);
        size_t template_sets = 0;
        for (const Message &m : d.messages) {
            EXPECT_LE(m.length, 65535u);
            for (const Set &s : m.sets) template_sets += s.id == 2;
        }
        // Three flushes but one template set: a file is read from its start, so nothing needs
        // repeating.
        EXPECT_EQ(template_sets, 1u);
        EXPECT_LT(d.messages.size(), 10u) << "large messages in a file";
    }

    // Writes past 100000 bytes fail (EFBIG rather than SIGXFSZ).
    rlimit old{};
    // The limit and the signal handling hold for the whole process, so both are saved here and put
    // back before any check that could leave the test.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG, which the file
    // can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // Only the soft limit is lowered; with the hard limit unchanged, the old value can be set
    // again without privileges.
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The same path as before. The later match between the flows in the file and records_written()
    // also shows that the earlier 1500 flows are gone.
    auto file = host::ipfix::IpfixFile::open(path, &registry, host::kDefaultMacOffset, {}, error);
    bool ok = file != nullptr;
    // Results are gathered in ok instead of asserted, since a failing ASSERT would return with the
    // limit still in force. The four timestamps alone take 32 bytes a record, so 10000 records are
    // sure to pass 100000 bytes.
    for (int m = 0; ok && m < 100; ++m) {
        for (int i = 0; ok && i < 100; ++i) ok = file->add(r.data(), 0);
        ok = ok && file->flush();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_FALSE(ok);
    EXPECT_NE(file->error().find("writing '" + path + "' failed: " + std::strerror(EFBIG)),
              std::string::npos)
        << file->error();
    const std::string bytes = tool_test::read_file(path);
    EXPECT_LE(bytes.size(), 100000u);
    Decoded d = decode(file_messages(bytes));
    // records_written() must count only the flows in whole messages left in the file, not those
    // cut away with the broken one.
    EXPECT_EQ(d.records.size(), file->records_written());
    // Without this, a file cut back to nothing would pass the comparison as 0 = 0.
    EXPECT_GT(d.records.size(), 0u);
    EXPECT_NE(file->error().find("holds " + std::to_string(d.records.size()) + " flows"),
              std::string::npos)
        << file->error();

    // A folder that does not exist: no file sink at all.
    EXPECT_EQ(host::ipfix::IpfixFile::open((dir.path / "no" / "f").string(), &registry, 0, {}, error),
              nullptr);
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
