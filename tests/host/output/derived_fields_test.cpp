// Derived address fields: the RFC examples and real addresses with their
// embedded IPv4 addresses and ports, wrong prefixes, a tunnel type that does
// not say so, which inner address is looked at, and the same read through
// registered fields as a plug-in registers them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/output/tunnel_presentation.h"
#include "host/services/field_registry.h"
#include "ip6tun/tunnel_bits.h"
#include "registered_fields_fixture.h"

namespace {

using host::tunnel::Derived;

void wire(const char *text, uint8_t out[16]) { ASSERT_EQ(inet_pton(AF_INET6, text, out), 1) << text; }

const char *kNative = "2001:db8::2";
// RFC 4380 section 4: server 65.54.227.120, client 192.0.2.45 port 40000, cone flag.
const char *kRfc4380 = "2001:0000:4136:e378:8000:63bf:3fff:fdd2";

struct Expect {
    std::optional<std::string> server, client, port, sixtofour, isatap;
};

struct Case {
    const char *name;
    const char *src, *dst;
    uint8_t type;
    Expect expect;
};

std::vector<Case> cases() {
    const uint8_t teredo = MECH_TEREDO, sixtofour = MECH_6TO4, isatap = MECH_ISATAP;
    return {
        {"rfc 4380 example as source", kRfc4380, kNative, teredo, {"65.54.227.120", "192.0.2.45", "40000", {}, {}}},
        {"rfc 4380 example as destination", kNative, kRfc4380, teredo,
         {"65.54.227.120", "192.0.2.45", "40000", {}, {}}},
        // From zeek-Teredo.pcap, as tshark decodes it.
        {"two teredo addresses: the source", "2001:0:4137:9e50:8000:f12a:b9c8:2815", kRfc4380, teredo,
         {"65.55.158.80", "70.55.215.234", "3797", {}, {}}},
        {"port 0 and client 255.255.255.255 complemented", "2001:0:c000:201:0:ffff:0:0", kNative, teredo,
         {"192.0.2.1", "255.255.255.255", "0", {}, {}}},
        {"2001:1::/32 is not teredo", "2001:1:4136:e378:8000:63bf:3fff:fdd2", kNative, teredo, {}},
        {"2001:db8:: is not teredo", "2001:db8:4136:e378:8000:63bf:3fff:fdd2", kNative, teredo, {}},
        // A Teredo address carried by protocol 41 (as in wswiki-6in4.pcap): the type does not say Teredo.
        {"teredo address, 6in4 type", kRfc4380, kNative, MECH_6IN4, {}},
        // RFC 3056 section 2: the site 192.1.2.3 has the prefix 2002:c001:0203::/48.
        {"rfc 3056 6to4 source", "2002:c001:203::1", kNative, sixtofour, {{}, {}, {}, "192.1.2.3", {}}},
        // From wswiki-6to4.pcap, as a reply through the relay.
        {"6to4 destination", "2001:4860:0:2001::68", "2002:4637:d5d3::4637:d5d3", sixtofour,
         {{}, {}, {}, "70.55.213.211", {}}},
        {"2003:: is not 6to4", "2003:c001:203::1", kNative, sixtofour, {}},
        {"6to4 address, teredo type", "2002:c001:203::1", kNative, teredo, {}},
        {"6to4 to isatap: each from its address", "2002:c001:203::1", "fe80::5efe:c000:28f",
         uint8_t(sixtofour | isatap), {{}, {}, {}, "192.1.2.3", "192.0.2.143"}},
        {"isatap, u bit", kNative, "2001:db8:1:2:200:5efe:c000:28f", isatap, {{}, {}, {}, {}, "192.0.2.143"}},
        {"isatap, g bit", "2001:db8::100:5efe:a00:1", kNative, isatap, {{}, {}, {}, {}, "10.0.0.1"}},
        {"isatap, u and g bits", "2001:db8::300:5efe:a00:1", kNative, isatap, {{}, {}, {}, {}, "10.0.0.1"}},
        {"::400:5efe: other bits set", "2001:db8::400:5efe:a00:1", kNative, isatap, {}},
        {"::1:5efe: second byte set", "2001:db8::1:5efe:a00:1", kNative, isatap, {}},
        {"::5eff: not isatap", "2001:db8::5eff:a00:1", kNative, isatap, {}},
        {"isatap address, 6to4 type", "2001:db8::5efe:a00:1", kNative, sixtofour, {}},
        {"no tunnel type", kRfc4380, "2002:c001:203::1", 0, {}},
    };
}

void expect_fields(const Expect &e, const std::function<std::optional<std::string>(Derived)> &text) {
    EXPECT_EQ(text(Derived::TeredoServer), e.server) << "teredo_server";
    EXPECT_EQ(text(Derived::TeredoClient), e.client) << "teredo_client";
    EXPECT_EQ(text(Derived::TeredoClientPort), e.port) << "teredo_client_port";
    EXPECT_EQ(text(Derived::SixToFourIpv4), e.sixtofour) << "6to4_ipv4";
    EXPECT_EQ(text(Derived::IsatapIpv4), e.isatap) << "isatap_ipv4";
}

TEST(DerivedFields, TableOfAddresses) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        host::tunnel::InnerAddresses inner{};
        wire(c.src, inner.src);
        wire(c.dst, inner.dst);
        inner.tunnel_type = c.type;
        expect_fields(c.expect, [&](Derived f) { return host::tunnel::derived_text(f, inner); });
    }
}

TEST(DerivedFields, NamesRoundTrip) {
    const auto &names = host::tunnel::derived_field_names();
    ASSERT_EQ(names.size(), 5u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(host::tunnel::derived_field(names[i]), Derived(i)) << names[i];
    EXPECT_EQ(host::tunnel::derived_field("teredo_Server"), std::nullopt);
    EXPECT_EQ(host::tunnel::derived_field(""), std::nullopt);
}

// The same table, each case stored in a record behind registered fields
// (each present by its own validity bit) and read back through their
// callbacks.
TEST(DerivedFields, ThroughRegisteredFields) {
    using namespace fields_fixture;
    host::FieldRegistry registry;
    host::tunnel::DerivedFields before(registry);
    EXPECT_FALSE(before.available()) << "no tunnel fields registered";
    registry = make_registry();
    host::tunnel::DerivedFields derived(registry);
    ASSERT_TRUE(derived.available());

    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        Flow f;
        f.tun_src = c.src;
        f.tun_dst = c.dst;
        f.tun_type = c.type;
        f.valid = kAddr6 | (c.type ? uint32_t(kType) : 0u);
        const Record r = make_record(f);
        expect_fields(c.expect, [&](Derived d) { return derived.text(d, r.data()); });
    }
    // Addresses present, tunnel type absent: nothing derived.
    Flow f;
    f.tun_src = kRfc4380;
    f.tun_type = MECH_TEREDO;
    f.valid = kAddr6;
    EXPECT_EQ(derived.text(Derived::TeredoServer, make_record(f).data()), std::nullopt);
    // A plain flow: no inner addresses.
    f.valid = kType;
    EXPECT_EQ(derived.text(Derived::TeredoServer, make_record(f).data()), std::nullopt);
}

}  // namespace
