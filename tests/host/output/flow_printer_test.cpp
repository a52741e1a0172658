// JSON's types from the fields' kinds, not from their texts: numbers and bit
// sets bare, times, addresses and text quoted, an absent field null, a fill
// that failed quoted whatever its kind, and a field no presentation
// describes quoted even when its text is digits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/output/field_values.h"
#include "host/output/flow_printer.h"
#include "host/output/tunnel_presentation.h"
#include "registered_fields_fixture.h"

namespace {

using fields_fixture::FakeField;

TEST(FlowPrinter, JsonTypesComeFromTheKinds) {
    host::Presentations presentations;
    host::tunnel::register_presentation(presentations);
    const uint16_t echo_request = 0x8000;  // type 128, code 0, host order as the plug-in keeps it
    std::vector<uint8_t> type_code(2);
    std::memcpy(type_code.data(), &echo_request, 2);
    std::vector<std::pair<const char *, FakeField>> fakes{
        {"TUN_SRC_IPv6", {{}, "2001:db8::1"}},
        {"TUN_SRC_PORT", {{}, "443"}},
        {"TUN_DST_PORT", {{}, "80", 0}},  // absent
        {"TUN_TYPE", {{1}, "1"}},
        {"TUN_ICMP_TYPE_CODE", {type_code, "32768"}},
        {"SRC_COUNTRY", {{}, "CZE"}},
        {"TUN_HOP", {{}, "", 1, true}},  // its fill fails
        {"OTHER_FIELD", {{}, "42"}},     // of a plug-in no module knows
    };
    host::FieldRegistry registry;
    for (auto &[name, f] : fakes)
        getter_add(&registry, name, 2, &f, fields_fixture::fake_validity, nullptr, fields_fixture::fake_fill,
                   fields_fixture::fake_fill_txt);
    host::FieldValues values(registry, host::kDefaultMacOffset, presentations);
    std::vector<host::SelectedField> fields;
    std::string error;
    ASSERT_TRUE(host::resolve_fields("time_first,duration,packets,src_ip,protocol,tcp_flags,TUN_SRC_IPv6,"
                                     "TUN_SRC_PORT,TUN_DST_PORT,TUN_TYPE,TUN_ICMP_TYPE_CODE,SRC_COUNTRY,TUN_HOP,"
                                     "OTHER_FIELD",
                                     values.catalog(), fields, error))
        << error;

    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        host::FlowPrinter printer(out, host::OutputFormat::Json, values, fields);
        ASSERT_TRUE(printer.add(fields_fixture::make_record({}).data(), 0));
        ASSERT_TRUE(printer.finish());
    }
    std::fclose(out);
    const std::string line(text, size);
    std::free(text);
    EXPECT_EQ(line,
              "{\"time_first\":\"1700000000.123456789\",\"duration\":\"1.376543211\",\"packets\":3,"
              "\"src_ip\":\"192.0.2.1\",\"protocol\":17,\"tcp_flags\":18,\"TUN_SRC_IPv6\":\"2001:db8::1\","
              "\"TUN_SRC_PORT\":443,\"TUN_DST_PORT\":null,\"TUN_TYPE\":1,\"TUN_ICMP_TYPE_CODE\":\"128/0\","
              "\"SRC_COUNTRY\":\"CZE\",\"TUN_HOP\":\"?\",\"OTHER_FIELD\":\"42\"}\n");
}

}  // namespace
