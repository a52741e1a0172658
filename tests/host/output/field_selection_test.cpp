// Resolving --fields against the host's names, the tunnel plug-in's
// registered names and the derived fields: order, "all", and every kind of
// bad list with the message the user sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/output/field_selection.h"
#include "host/output/tunnel_presentation.h"
#include "host/services/field_registry.h"
#include "plugin_api/plugin_api.h"

namespace {

using host::FieldKind;

// The names the tunnel plug-in registers, in its order; selection needs
// nothing else of a field.
constexpr const char *kTunnelFields[] = {
    "TUN_SRC_IPv6",      "TUN_DST_IPv6",      "TUN_SRC_PORT",      "TUN_DST_PORT",
    "TUN_PROTOCOL",      "TUN_TYPE",          "TUN_TCP_FLAGS",     "TUN_ICMP_TYPE_CODE",
    "TUN_TEREDO_HDRS",   "TUN_TEREDO_TRLS",   "TUN_HOP",           "TTL_HOP",
    "TUN_SRC_COUNTRY",   "TUN_DST_COUNTRY",   "SRC_COUNTRY",       "DST_COUNTRY",
};

// Catalogs built over one registry. `full` keeps a pointer to this object's own `registry`, so a
// test must keep its Catalogs alive while it resolves, and a copy's `full` would still point into
// the object it was copied from.
struct Catalogs {
    host::FieldRegistry registry;
    host::FieldCatalog full, plain;
    Catalogs() {
        // Registration order sets the index that a resolved registered field reports: TUN_TYPE is
        // the sixth name added and resolves to 5, DST_COUNTRY the sixteenth and resolves to 15.
        // Moving a name in kTunnelFields shifts the numbers expected below.
        for (const char *name : kTunnelFields)
            getter_add(&registry, name, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
        full = {host::host_field_names(true), &registry, host::tunnel::derived_field_names()};
        plain = {host::host_field_names(false), nullptr, {}};  // a plain input plug-in, no MAC area
    }
};

// Flattens a resolved list into one string so that a single comparison covers kind, name, index
// and order. A registered TUN_TYPE followed by a host packets gives "r:TUN_TYPE@5 h:packets@3 ";
// the space follows each entry, the last one too, so expected strings must end in one.
std::string kinds_and_names(const std::vector<host::SelectedField> &fields) {
    std::string text;
    for (const auto &f : fields) {
        text += f.kind == FieldKind::Host ? "h:" : f.kind == FieldKind::Registered ? "r:" : "d:";
        text += f.name + "@" + std::to_string(f.index) + " ";
    }
    return text;
}

// The index after each "@" is the field's place among the names of its own kind, not its place in
// the request: packets stays 3 whether it is asked for first or second, and teredo_server is 0
// because derived names are counted from zero again. Blanks around a name are dropped before the
// lookup, as the " dst_ip , dst_port" case shows.
TEST(FieldSelection, ResolvesInTheOrderGiven) {
    Catalogs c;
    struct Case {
        const char *list;
        // A reference into `c`, so `c` has to be declared before the cases and outlive them.
        const host::FieldCatalog &catalog;
        const char *resolved;
    };
    const std::vector<Case> cases{
        {"packets", c.full, "h:packets@3 "},
        {"TUN_TYPE,packets,teredo_server", c.full, "r:TUN_TYPE@5 h:packets@3 d:teredo_server@0 "},
        {" dst_ip , dst_port", c.full, "h:dst_ip@7 h:dst_port@10 "},
        {"isatap_ipv4,DST_COUNTRY,dst_mac", c.full, "d:isatap_ipv4@4 r:DST_COUNTRY@15 h:dst_mac@14 "},
        {"time_first,duration,bytes,tcp_flags", c.plain, "h:time_first@0 h:duration@2 h:bytes@4 h:tcp_flags@11 "},
    };
    for (const auto &k : cases) {
        std::vector<host::SelectedField> out;
        std::string error;
        ASSERT_TRUE(host::resolve_fields(k.list, k.catalog, out, error)) << k.list << ": " << error;
        EXPECT_EQ(kinds_and_names(out), k.resolved) << k.list;
    }
}

// With the full catalog the kinds follow one another: host names at 0 to 14, registered names at
// 15 to 30, derived names at 31 to 35. The checks at 14, 15 and 30 pin both borders, so a host
// field or plug-in field added later changes these numbers.
TEST(FieldSelection, AllIsEveryFieldInItsOrder) {
    Catalogs c;
    std::vector<host::SelectedField> out;
    std::string error;
    ASSERT_TRUE(host::resolve_fields("all", c.full, out, error)) << error;
    ASSERT_EQ(out.size(), 15u + 16u + 5u);
    EXPECT_EQ(out.front().name, "time_first");
    EXPECT_EQ(out[14].name, "dst_mac");
    EXPECT_EQ(out[15].name, "TUN_SRC_IPv6");
    EXPECT_EQ(out[15].kind, FieldKind::Registered);
    EXPECT_EQ(out[30].name, "DST_COUNTRY");
    EXPECT_EQ(out.back().name, "isatap_ipv4");
    // all_fields() has to list the same names in the same order as "all" resolves to.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].name, host::all_fields(c.full)[i].name);

    // `out` still holds the 36 fields of the first call. Ending with 13 shows that a successful
    // resolution replaces the list instead of appending to it; the 13 are the host names without
    // the two MAC addresses.
    ASSERT_TRUE(host::resolve_fields("all", c.plain, out, error)) << error;
    EXPECT_EQ(out.size(), 13u);
    EXPECT_EQ(out.back().name, "ip_version");
}

// Each expected part is searched for on its own, so the order of the parts within the message is
// not checked. Parts such as "dst_mac\n" include the line break to prove that the name closes its
// group's list.
TEST(FieldSelection, BadListsAreClearErrors) {
    Catalogs c;
    struct Case {
        const char *list;
        const host::FieldCatalog &catalog;
        std::vector<std::string> in_message;
    };
    const std::vector<Case> cases{
        {"tun_type", c.full,
         {"unknown field \"tun_type\" in --fields", "did you mean \"TUN_TYPE\"",
          "host: time_first, time_last, duration, packets, bytes,", "dst_mac\n",
          "plug-ins: TUN_SRC_IPv6, TUN_DST_IPv6,", "DST_COUNTRY\n",
          "derived: teredo_server, teredo_client, teredo_client_port, 6to4_ipv4, isatap_ipv4"}},
        {"packets,octets", c.full, {"unknown field \"octets\"", "host: time_first"}},
        {"teredo_server", c.plain, {"unknown field \"teredo_server\"", "plug-ins: (none)", "derived: (none)"}},
        {"src_mac", c.plain, {"unknown field \"src_mac\""}},
        {"packets,packets", c.full, {"field \"packets\" is given twice in --fields"}},
        {"all,TUN_TYPE", c.full, {"field \"TUN_TYPE\" is given twice"}},
        {"", c.full, {"--fields needs a comma-separated list of field names, or \"all\""}},
        {"  ", c.full, {"--fields needs a comma-separated list"}},
        {"packets,,bytes", c.full, {"an empty field name in --fields"}},
        {"packets,", c.full, {"an empty field name"}},
        {",packets", c.full, {"an empty field name"}},
    };
    for (const auto &k : cases) {
        // A marker entry, with an index no host field here has, makes a partly written or cleared
        // output visible after the failure.
        std::vector<host::SelectedField> out{{FieldKind::Host, 99, "untouched"}};
        std::string error;
        EXPECT_FALSE(host::resolve_fields(k.list, k.catalog, out, error)) << k.list;
        for (const auto &part : k.in_message) EXPECT_NE(error.find(part), std::string::npos) << k.list << "\n" << error;
        // Must stop the test on a mismatch, since the next line reads out[0].
        ASSERT_EQ(out.size(), 1u) << "a failed resolution leaves the output alone";
        EXPECT_EQ(out[0].name, "untouched");
    }
}

}  // namespace
