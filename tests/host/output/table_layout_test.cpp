// The table for people beyond its cells: its country columns and their
// mark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "host/output/field_values.h"
#include "host/output/table_layout.h"
#include "host/output/tunnel_presentation.h"
#include "registered_fields_fixture.h"

namespace {

using fields_fixture::FakeField;

// The tunnel plug-in's fields that the default table shows, as fakes whose
// texts a test may change between flows.
struct TunnelFakes {
    FakeField src6{{}, "2001:db8::1"}, dst6{{}, "2001:db8::2"}, sport{{}, "443"}, dport{{}, "80"};
    FakeField protocol{{6}, "6"}, type{{1}, "1"};
    FakeField src_cc{{}, "GBR"}, dst_cc{{}, "NLD"}, inner_src_cc{{}, "-"}, inner_dst_cc{{}, "-"};
    host::FieldRegistry registry;
    host::Presentations presentations;
    TunnelFakes() {
        host::tunnel::register_presentation(presentations);
        // With the lengths the plug-in registers.
        const std::tuple<const char *, int32_t, FakeField *> fields[] = {
            {"TUN_SRC_IPv6", 16, &src6},        {"TUN_DST_IPv6", 16, &dst6},
            {"TUN_SRC_PORT", 2, &sport},        {"TUN_DST_PORT", 2, &dport},
            {"TUN_PROTOCOL", 1, &protocol},     {"TUN_TYPE", 1, &type},
            {"TUN_SRC_COUNTRY", 4, &inner_src_cc}, {"TUN_DST_COUNTRY", 4, &inner_dst_cc},
            {"SRC_COUNTRY", 4, &src_cc},        {"DST_COUNTRY", 4, &dst_cc},
        };
        for (auto [name, length, fake] : fields)
            getter_add(&registry, name, length, fake, fields_fixture::fake_validity, nullptr,
                       fields_fixture::fake_fill, fields_fixture::fake_fill_txt);
    }
    host::FieldValues values(host::ValueSettings settings = {}) const {
        return host::FieldValues(registry, host::kDefaultMacOffset, presentations, std::move(settings));
    }
};

std::string headers(const std::vector<host::TableColumn> &columns) {
    std::string text;
    for (const auto &c : columns) text += (text.empty() ? "" : "|") + c.header;
    return text;
}

TEST(TableLayout, CountriesWithTheirMarkAndOnlyWhenLookedUp) {
    TunnelFakes fakes;
    const auto record = fields_fixture::make_record({});
    const host::FieldValues values = fakes.values();
    const std::vector<host::TableColumn> columns = host::default_columns(values);
    ASSERT_EQ(columns.size(), 13u);
    ASSERT_EQ(columns[11].header, "cc");
    ASSERT_EQ(columns[12].header, "in cc");
    struct Case {
        const char *src, *dst;
        int valid;
        const char *pair;
    };
    // "-": the database has no country for the address, as the plug-in
    // stores it; no pair when no lookup was made.
    const std::vector<Case> cases{
        {"GBR", "NLD", 1, "GBR>NLD"},
        {"GBR", "-", 1, "GBR>-"},
        {"-", "-", 1, "->-"},
        {"GBR", "NLD", 0, ""},
    };
    for (const Case &c : cases) {
        fakes.src_cc = {{}, c.src, c.valid};
        fakes.dst_cc = {{}, c.dst, c.valid};
        EXPECT_EQ(columns[11].cell(record.data()).value_or(""), c.pair) << c.src << ">" << c.dst;
    }
    EXPECT_EQ(columns[12].cell(record.data()).value_or(""), "->-");

    // Without the process kind the countries are never there: no columns
    // for them, though --fields still names them.
    const host::FieldValues without = fakes.values({host::TimeFormat::Utc, {}, false});
    EXPECT_EQ(headers(host::default_columns(without)),
              "start|duration|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst|proto");
    std::vector<host::SelectedField> fields;
    std::string error;
    ASSERT_TRUE(host::resolve_fields("SRC_COUNTRY,TUN_DST_COUNTRY", without.catalog(), fields, error)) << error;
    EXPECT_EQ(headers(host::selected_columns(without, fields)), "SRC_COUNTRY|TUN_DST_COUNTRY");
}

}  // namespace
