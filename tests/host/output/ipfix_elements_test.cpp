// The plug-in fields' enterprise elements: numbers fixed by name whatever
// the registration order, RFC 5610 type records in the stream before the
// first record that needs them, and the collector configurations.
#include <sstream>

#include "host/output/ipfix_elements.h"
#include "host/output/ipfix_file.h"
#include "host/output/tunnel_presentation.h"
#include "ipfix_fixture.h"
#include "tests/tool_fixture.h"

using namespace ipfix_test;
using host::ipfix::Exporter;
using host::ipfix::Options;

namespace {

// What the host knows of the tunnel plug-in, as the command line has it.
const host::Presentations &tunnel_known() {
    static const host::Presentations known = [] {
        host::Presentations p;
        host::tunnel::register_presentation(p);
        return p;
    }();
    return known;
}

Options known_options() {
    Options o;
    o.known_fields = &tunnel_known();
    return o;
}

int never_valid(void *, const void *) { return 0; }

// A registry of these names and lengths, in this order (no callbacks that
// matter: only the numbering is looked at).
host::FieldRegistry registry_of(const std::vector<std::pair<const char *, int32_t>> &fields) {
    host::FieldRegistry r;
    for (auto [name, length] : fields)
        getter_add(&r, name, length, nullptr, never_valid, nullptr, nullptr, nullptr);
    return r;
}

// Numbers by name, not by place: the tunnel plug-in's sixteen keep the
// numbers they have always had in any order and beside other plug-ins; a
// name no table knows comes after the known ones, in registration order; a
// known name whose length does not fit its type keeps its number as bytes.
TEST(IpfixElements, NumbersFollowTheNameNotTheOrder) {
    struct Expect {
        uint16_t number;
        host::ipfix::DataType type;
        bool known;
    };
    using enum host::ipfix::DataType;
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, int32_t>> fields;
        std::vector<Expect> expected;
    } cases[] = {
        {"another plug-in first, the tunnel fields out of order",
         {{"OTHER_A", 4}, {"TTL_HOP", 1}, {"TUN_ICMP_TYPE_CODE", 2}, {"OTHER_B", 2}, {"TUN_SRC_IPv6", 16},
          {"DST_COUNTRY", 4}},
         {{17, OctetArray, false}, {12, Unsigned8, true}, {8, Unsigned16, true}, {18, OctetArray, false},
          {1, Ipv6Address, true}, {16, String, true}}},
        {"a name twice, a length that is not the type's, a length no message holds",
         {{"TUN_TYPE", 1}, {"TUN_TYPE", 1}, {"TUN_SRC_PORT", 4}, {"HUGE", 70000}},
         {{6, Unsigned8, true}, {17, OctetArray, false}, {3, OctetArray, true}, {0, OctetArray, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host::FieldRegistry registry = registry_of(c.fields);
        auto elements = host::ipfix::plugin_elements(&registry, &tunnel_known());
        ASSERT_EQ(elements.size(), c.expected.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            SCOPED_TRACE(c.fields[i].first);
            EXPECT_EQ(elements[i].number, c.expected[i].number);
            EXPECT_EQ(elements[i].type, c.expected[i].type);
            EXPECT_EQ(elements[i].known, c.expected[i].known);
        }
        // The table says which numbers are not fixed.
        std::ostringstream table;
        host::ipfix::print_element_table(table, &registry, false, known_options());
        std::istringstream lines(table.str());
        std::string line;
        size_t notes = 0, unknown = 0;
        while (std::getline(lines, line)) notes += line.find(host::ipfix::kUnknownElementNote) != std::string::npos;
        for (const auto &e : elements) unknown += !e.known && e.number != 0;
        EXPECT_EQ(notes, unknown) << table.str();
    }
}

// The type records go out before the first record with a plug-in element,
// under an options template with the two scope fields, one per element
// with its name, type and semantics; again at every template refresh, after
// a failed send, and not at all for flows without plug-in elements.
TEST(IpfixElements, TypeRecordsPrecedeTheFirstRecordThatNeedsThem) {
    host::FieldRegistry registry = make_registry();
    Capture cap;
    uint32_t now = 1000;
    Options o = known_options();
    o.clock = [&now] { return now; };
    o.template_refresh_messages = 3;
    o.template_refresh_seconds = 0;
    bool fail = false;
    Exporter ex(&registry, host::kDefaultMacOffset, o, [&](const uint8_t *d, size_t n, std::string &why) {
        if (fail) {
            why = "no route";
            return false;
        }
        cap.messages.emplace_back(d, d + n);
        return true;
    });
    Flow teredo;
    teredo.valid = kAddr6 | kPort | kType | kTtlHop | kCountry;
    for (int m = 0; m < 7; ++m) {
        fail = m == 4;
        ASSERT_TRUE(ex.add(make_record(teredo).data(), 0));
        EXPECT_EQ(ex.flush(), !fail);
    }
    Decoded d = decode(cap.messages);
    EXPECT_EQ(d.untyped_records, 0u);
    ASSERT_EQ(d.option_templates.size(), 1u);
    const Template &t = d.option_templates.begin()->second;
    EXPECT_EQ(t.scope, 2u);
    std::vector<uint16_t> ids;
    for (const Specifier &s : t.specifiers) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<uint16_t>{346, 303, 339, 344, 345, 342, 343, 341, 340}));

    // The first message, the fourth (refresh every 3) and the one after the
    // failed fifth.
    std::vector<size_t> with_types;
    for (size_t m = 0; m < cap.messages.size(); ++m)
        for (const Set &s : read_message(cap.messages[m]).sets)
            if (s.id == t.id) with_types.push_back(m);
    EXPECT_EQ(with_types, (std::vector<size_t>{0, 3, 4}));
    ASSERT_EQ(d.type_records.size(), 3 * std::size(kFields));

    struct Want {
        const char *name;
        uint16_t id;
        uint8_t type, semantics;
        uint64_t range_end;
    } want[] = {
        {"TUN_SRC_IPv6", 1, 19, 0, 0}, {"TUN_DST_IPv6", 2, 19, 0, 0}, {"TUN_SRC_PORT", 3, 2, 4, 65535},
        {"TUN_DST_PORT", 4, 2, 4, 65535}, {"TUN_TYPE", 6, 1, 5, 255}, {"TTL_HOP", 12, 1, 0, 255},
        {"SRC_COUNTRY", 15, 13, 0, 0},
    };
    for (const Want &w : want) {
        SCOPED_TRACE(w.name);
        const TypeRecord &r = d.types.at({32473, w.id});
        EXPECT_EQ(r.name, w.name);
        EXPECT_EQ(r.data_type, w.type);
        EXPECT_EQ(r.semantics, w.semantics);
        EXPECT_EQ(r.range_begin, 0u);
        EXPECT_EQ(r.range_end, w.range_end);
        EXPECT_FALSE(r.description.empty());
    }
    // The sequence number counts the flows alone.
    EXPECT_EQ(d.messages.back().sequence, 5u);

    // No plug-in element in the flow: nothing to describe.
    Capture plain;
    Exporter none(nullptr, host::kDefaultMacOffset, known_options(), plain.sink());
    ASSERT_TRUE(none.add(make_record({}).data(), 0) && none.flush());
    EXPECT_TRUE(decode(plain.messages).type_records.empty());
}

// Many elements with long names under a small message limit: the type
// records spread over messages, each within the limit, all before the
// first flow that uses them; a file has them once.
TEST(IpfixElements, TypeRecordsSpreadOverMessages) {
    host::FieldRegistry registry;
    static std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("A_PLUGIN_FIELD_WITH_A_LONG_NAME_" + std::to_string(i));
    for (const std::string &n : names)
        getter_add(&registry, n.c_str(), 2, nullptr, nullptr, nullptr, nullptr, nullptr);
    Capture cap;
    Options o = known_options();
    o.max_message_size = 400;
    Exporter ex(&registry, host::kDefaultMacOffset, o, cap.sink());
    ASSERT_TRUE(ex.add(make_record({}).data(), 0) && ex.flush()) << ex.error();
    Decoded d = decode(cap.messages);
    ASSERT_GT(cap.messages.size(), 3u);
    for (const auto &m : cap.messages) EXPECT_LE(m.size(), 400u);
    EXPECT_EQ(d.type_records.size(), names.size());
    EXPECT_EQ(d.untyped_records, 0u);
    EXPECT_EQ(d.records.size(), 1u);
    EXPECT_EQ(d.types.at({32473, 17}).name, names[0]) << "numbered after the tunnel plug-in's sixteen";

    tool_test::TempDir dir;
    const std::string path = (dir.path / "f.ipfix").string();
    std::string error;
    auto file = host::ipfix::IpfixFile::open(path, &registry, host::kDefaultMacOffset, known_options(), error);
    ASSERT_NE(file, nullptr) << error;
    for (int m = 0; m < 3; ++m) ASSERT_TRUE(file->add(make_record({}).data(), 0) && file->flush());
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(decode(file_messages(tool_test::read_file(path))).type_records.size(), names.size());
}

// pmacct's primitives and the XML element file, line by line for two
// elements and the note on a field no table knows.
TEST(IpfixElements, CollectorConfigurations) {
    host::FieldRegistry registry = registry_of({{"TUN_ICMP_TYPE_CODE", 2}, {"TUN_SRC_COUNTRY", 4}, {"X<&>", 3}});
    auto elements = host::ipfix::plugin_elements(&registry, &tunnel_known());
    std::ostringstream pmacct, xml;
    host::ipfix::print_pmacct_primitives(pmacct, elements, 4242);
    host::ipfix::print_xml_elements(xml, elements, 4242);
    for (const char *line : {"name=tun_icmp_type_code\tfield_type=4242:8\tlen=2\tsemantics=u_int\n",
                             "name=tun_src_country\tfield_type=4242:13\tlen=4\tsemantics=str\n",
                             "name=x<&>\tfield_type=4242:17\tlen=3\tsemantics=raw\n"})
        EXPECT_NE(pmacct.str().find(line), std::string::npos) << line << pmacct.str();
    EXPECT_NE(pmacct.str().find(host::ipfix::kUnknownElementNote), std::string::npos);
    for (const char *part : {"<name>TUN_ICMP_TYPE_CODE</name>\n      <dataType>unsigned16</dataType>\n"
                             "      <dataTypeSemantics>identifier</dataTypeSemantics>\n"
                             "      <cert:enterpriseId>4242</cert:enterpriseId>\n      <elementId>8</elementId>",
                             "<name>X&lt;&amp;&gt;</name>\n      <dataType>octetArray</dataType>"})
        EXPECT_NE(xml.str().find(part), std::string::npos) << part << xml.str();
}

}  // namespace
