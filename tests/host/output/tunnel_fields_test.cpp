// The tunnel plug-in's own field getters through the exporter: a flow
// without a tunnel carries no tunnel elements, a Teredo flow carries them,
// with the bytes the plug-in stored, integers big-endian.
#include <set>

#include "host/output/tunnel_presentation.h"
#include "ipfix_fixture.h"
#include "ip6tun/fields/field_getters.h"
#include "ip6tun/input_state.h"
#include "ip6tun/decoding/parsers.h"
#include "ip6tun/tunnel_record.h"

using namespace ipfix_test;
using pb::operator+;

namespace {

constexpr int32_t kTunnelOffset = int32_t(host::kBaseSize);

struct alignas(8) TunnelFlow {
    uint8_t bytes[host::kBaseSize + sizeof(TunnelRecord)] = {};
};

TunnelFlow parse(const pb::Bytes &frame) {
    TunnelFlow r;
    EXPECT_EQ(parse_eth(frame.data(), uint32_t(frame.size()), r.bytes,
                        reinterpret_cast<TunnelRecord *>(r.bytes + kTunnelOffset)),
              0);  // 0: parsed
    host::set_record_field<uint64_t>(r.bytes, FR_TIME_FIRST, 1700000000ull * 1000000000ull);
    host::set_record_field<uint64_t>(r.bytes, FR_TIME_LAST, 1700000000ull * 1000000000ull);
    host::set_record_field<uint32_t>(r.bytes, FR_PACKETS, 1);
    return r;
}

TEST(IpfixTunnelFields, TemplatePerPresenceSetWithThePluginsGetters) {
    TunnelInputContext context{};
    context.record_offset = kTunnelOffset;
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    ASSERT_EQ(registry.fields.size(), kTunnelFieldCount);

    const char *client = "2001:0:4136:e378::1", *peer = "2001:db8::2";
    pb::Bytes plain = pb::eth(0x0800) + pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("198.51.100.7"), 17,
                                                 pb::udp(5000, 53, pb::filler(8)));
    pb::Bytes teredo =
        pb::eth(0x0800) +
        pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("198.51.100.7"), 17,
                 pb::udp(3544, 40000,
                         pb::teredo_origin() +
                             pb::ipv6(pb::ip6(client), pb::ip6(peer), 17, pb::udp(5555, 6666, pb::filler(3)),
                                      {.hop_limit = 57})),
                 {.ttl = 61});
    // 6in4 with an inner ICMPv6 echo request (128/0) and a destination
    // unreachable, port (1/4).
    auto icmp6 = [&](uint8_t type, uint8_t code) {
        return pb::eth(0x0800) + pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("198.51.100.7"), 41,
                                          pb::ipv6(pb::ip6(peer), pb::ip6("2001:db8::3"), 58,
                                                   pb::icmp(type, code, pb::filler(8))));
    };
    TunnelFlow a = parse(plain), b = parse(teredo), echo = parse(icmp6(128, 0)), unreachable = parse(icmp6(1, 4));

    // The numbers and types the host gives the tunnel plug-in's fields.
    host::Presentations known;
    host::tunnel::register_presentation(known);
    host::ipfix::Options options;
    options.known_fields = &known;
    Capture cap;
    host::ipfix::Exporter ex(&registry, zembrat_mac_offset, options, cap.sink());
    for (const TunnelFlow *f : {&a, &b, &echo, &unreachable}) ASSERT_TRUE(ex.add(f->bytes, 0));
    ASSERT_TRUE(ex.flush());
    Decoded d = decode(cap.messages);
    ASSERT_EQ(d.records.size(), 4u);
    ASSERT_NE(d.records[0].first, d.records[1].first);

    auto enterprise_ids = [](const Values &v) {
        std::set<int> ids;
        for (const auto &[k, value] : v)
            if (k >> 16) ids.insert(int(k & 0xFFFF));
        return ids;
    };
    // Plain UDP: only the outer TTL is a tunnel-plug-in field that holds.
    EXPECT_EQ(enterprise_ids(d.records[0].second), (std::set<int>{12}));
    // Teredo with an origin indication and an inner UDP packet: addresses,
    // ports, protocol, type, headers, hop limit and TTL; no TCP flags, ICMP,
    // trailers or countries.
    const Values &t = d.records[1].second;
    EXPECT_EQ(enterprise_ids(t), (std::set<int>{1, 2, 3, 4, 5, 6, 9, 11, 12}));
    auto e = [](int id) { return key(uint16_t(id), host::ipfix::kDefaultEnterprise); };
    pb::Ip6 c = pb::ip6(client), p = pb::ip6(peer);
    EXPECT_EQ(t.at(e(1)), std::vector<uint8_t>(c.begin(), c.end()));
    EXPECT_EQ(t.at(e(2)), std::vector<uint8_t>(p.begin(), p.end()));
    EXPECT_EQ(t.at(e(3)), be(5555, 2));
    EXPECT_EQ(t.at(e(4)), be(6666, 2));
    EXPECT_EQ(t.at(e(5)), be(17, 1));
    EXPECT_EQ(t.at(e(6)), be(MECH_TEREDO, 1));
    EXPECT_EQ(t.at(e(9)), be(TEREDO_HDR_ORIGIN, 1));
    EXPECT_EQ(t.at(e(11)), be(57, 1));
    EXPECT_EQ(t.at(e(12)), be(61, 1));
    // The outer flow in the standard elements.
    EXPECT_EQ(t.at(key(8)), (std::vector<uint8_t>{192, 0, 2, 1}));
    EXPECT_EQ(t.at(key(7)), be(3544, 2));
    // ICMPv6 type and code as icmpTypeCodeIPv6 has them: type * 256 + code.
    EXPECT_EQ(d.records[2].second.at(e(8)), (std::vector<uint8_t>{0x80, 0x00}));
    EXPECT_EQ(d.records[3].second.at(e(8)), (std::vector<uint8_t>{0x01, 0x04}));
    EXPECT_EQ(d.types.at({host::ipfix::kDefaultEnterprise, 8}).name, "TUN_ICMP_TYPE_CODE");
}

}  // namespace
