// The table for people beyond its cells: the default table fitted to a
// terminal's width in its documented order, its country columns and their
// mark, and --fields columns as wide as their kind (addresses of either
// version widening once, with the header again).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "host/output/field_values.h"
#include "host/output/flow_printer.h"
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

TEST(TableLayout, DefaultTableLosesColumnsInItsOrderUntilItFits) {
    TunnelFakes fakes;
    const host::FieldValues values = fakes.values();
    const std::vector<host::TableColumn> all = host::default_columns(values);
    ASSERT_EQ(host::table_width(all), 187u) << "the full layout, as piped";
    struct Case {
        size_t width;
        const char *headers;
        size_t start_width;  // 13: the time of day alone
    };
    // Left out in turn: in cc, cc, the inner proto, duration, the inner
    // endpoints, the date of start, bytes, proto, pkts, tunnel.
    const std::vector<Case> cases{
        {1000, "start|duration|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst|proto|cc|in cc", 24},
        {187, "start|duration|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst|proto|cc|in cc", 24},
        {186, "start|duration|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst|proto|cc", 24},
        {178, "start|duration|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst|proto", 24},
        {170, "start|duration|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst", 24},
        {160, "start|proto|outer src|outer dst|pkts|bytes|tunnel|inner src|inner dst", 24},
        {132, "start|proto|outer src|outer dst|pkts|bytes|tunnel", 24},
        {100, "start|proto|outer src|outer dst|pkts|bytes|tunnel", 13},
        {80, "start|outer src|outer dst|pkts|tunnel", 13},
        {77, "start|outer src|outer dst|tunnel", 13},
        {71, "start|outer src|outer dst", 13},
        {40, "start|outer src|outer dst", 13},  // never less, even when it wraps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<host::TableColumn> fitted = host::fit_columns(all, c.width);
        EXPECT_EQ(headers(fitted), c.headers);
        ASSERT_FALSE(fitted.empty());
        EXPECT_EQ(fitted[0].width, c.start_width);
        if (c.width >= 60) {
            EXPECT_LE(host::table_width(fitted), c.width);
        }
        // The flow's line is never wider than the layout.
        const auto record = fields_fixture::make_record({});
        EXPECT_LE(host::table_line(fitted, record.data()).size(), host::table_width(fitted));
    }
    // The narrow start is the time of day of the run's format; epoch and
    // relative times have no date to leave out.
    const auto record = fields_fixture::make_record({});
    EXPECT_EQ(host::table_cells(host::fit_columns(all, 80), record.data())[0], "22:13:20.123Z");
    const host::FieldValues local = fakes.values({host::TimeFormat::Local});
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(host::table_cells(host::fit_columns(host::default_columns(local), 80), record.data())[0],
              "22:13:20.123");
    unsetenv("TZ");
    tzset();
    const host::FieldValues epoch = fakes.values({host::TimeFormat::Epoch});
    const auto epoch_fitted = host::fit_columns(host::default_columns(epoch), 80);
    EXPECT_EQ(host::table_cells(epoch_fitted, record.data())[0], "1700000000.123");
    EXPECT_LE(host::table_width(epoch_fitted), 80u);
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

TEST(TableLayout, SelectedColumnsAsWideAsTheirKind) {
    TunnelFakes fakes;
    struct Case {
        const char *field;
        host::TimeFormat format;
        size_t width;
        bool right;
        size_t widest;
    };
    using host::TimeFormat;
    const std::vector<Case> cases{
        {"time_first", TimeFormat::Utc, 24, false, 0},
        {"time_last", TimeFormat::Local, 23, false, 0},
        {"time_first", TimeFormat::Epoch, 14, true, 0},
        {"time_first", TimeFormat::Relative, 11, true, 0},
        {"duration", TimeFormat::Utc, 11, true, 0},
        {"src_ip", TimeFormat::Utc, 15, false, 39},  // IPv4 or IPv6 by the flow
        {"dst_ip", TimeFormat::Utc, 15, false, 39},
        {"protocol", TimeFormat::Utc, 8, false, 0},       // "HOPOPT", under its name
        {"TUN_SRC_IPv6", TimeFormat::Utc, 39, false, 0},  // always IPv6
        {"TUN_PROTOCOL", TimeFormat::Utc, 12, false, 0},
        {"SRC_COUNTRY", TimeFormat::Utc, 11, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        const host::FieldValues values = fakes.values({c.format});
        std::vector<host::SelectedField> fields;
        std::string error;
        ASSERT_TRUE(host::resolve_fields(c.field, values.catalog(), fields, error)) << error;
        const std::vector<host::TableColumn> columns = host::selected_columns(values, fields);
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_EQ(columns[0].width, c.width);
        EXPECT_EQ(columns[0].right, c.right);
        EXPECT_EQ(columns[0].widest, c.widest);
    }
}

std::string padded(const std::string &text, size_t width, bool right = false) {
    const std::string pad(text.size() < width ? width - text.size() : 0, ' ');
    return right ? pad + text : text + pad;
}

// IPv4 flows keep the address columns narrow; the first IPv6 address too
// long for one widens that column, once, and the header is printed again
// above it.
TEST(TableLayout, AnAddressColumnWidensOnceWithTheHeaderAgain) {
    TunnelFakes fakes;
    const host::FieldValues values = fakes.values();
    std::vector<host::SelectedField> fields;
    std::string error;
    ASSERT_TRUE(host::resolve_fields("src_ip,dst_ip,packets", values.catalog(), fields, error)) << error;
    fields_fixture::Flow v4, v6, v6_short, v4_again;
    v6.version = 6;
    v6.src = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1";
    v6.dst = "2001:db8::2";  // fits 15: its column stays
    v6_short = v6;
    v6_short.src = "2001:db8::3";
    v4_again.src = "203.0.113.250";

    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        host::FlowPrinter printer(out, host::OutputFormat::Table, values, fields);
        for (const auto &f : {v4, v6, v6_short, v4_again})
            ASSERT_TRUE(printer.add(fields_fixture::make_record(f).data(), 0));
        ASSERT_TRUE(printer.finish());
    }
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    auto line = [](const std::string &src, size_t src_width, const std::string &dst, const std::string &packets) {
        return padded(src, src_width) + " " + padded(dst, 15) + " " + padded(packets, 7, true) + "\n";
    };
    EXPECT_EQ(printed, line("src_ip", 15, "dst_ip", "packets") +           //
                           line("192.0.2.1", 15, "198.51.100.7", "3") +     //
                           line("src_ip", 39, "dst_ip", "packets") +        //
                           line(v6.src, 39, "2001:db8::2", "3") +           //
                           line("2001:db8::3", 39, "2001:db8::2", "3") +    //
                           line("203.0.113.250", 39, "198.51.100.7", "3"));
}

}  // namespace
