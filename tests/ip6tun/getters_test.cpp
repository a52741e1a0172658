// The sixteen published fields: registration, validity per bit, and what the
// fills hand to the host's formatting services.
#include <map>

#include "input_fixture.h"

namespace input_test {
namespace {

struct Expected {
    const char *name;
    int32_t length;
    field_validity_fn validity;
    field_value_length_fn value_length;
    field_value_fill_fn fill;
    field_value_fill_fn fill_txt;
    uint32_t bit;     // the validity bit tested
    size_t offset;    // of the field in the tunnel block
    enum { Number, Address, Country } text;
};

const std::vector<Expected> &published() {
    static const std::vector<Expected> table = {
        {"TUN_SRC_IPv6", 16, validity_addr6, value_length_addr6, value_fill_srcaddr6,
         value_fill_srcaddr6_txt, VALID_ADDR6, 0, Expected::Address},
        {"TUN_DST_IPv6", 16, validity_addr6, value_length_addr6, value_fill_dstaddr6,
         value_fill_dstaddr6_txt, VALID_ADDR6, 16, Expected::Address},
        {"TUN_SRC_PORT", 2, validity_port, value_length_port, value_fill_srcport,
         value_fill_srcport_txt, VALID_PORT, 50, Expected::Number},
        {"TUN_DST_PORT", 2, validity_port, value_length_port, value_fill_dstport,
         value_fill_dstport_txt, VALID_PORT, 52, Expected::Number},
        {"TUN_PROTOCOL", 1, validity_l4protocol, value_length_protocol, value_fill_l4protocol,
         value_fill_l4protocol_txt, VALID_L4PROTOCOL, 48, Expected::Number},
        {"TUN_TYPE", 1, validity_mechanism, value_length_mechanism, value_fill_mechnism,
         value_fill_mechnism_txt, VALID_MECHANISM, 58, Expected::Number},
        {"TUN_TCP_FLAGS", 1, validity_tcp_flags, value_length_tcp_flags, value_fill_tcp_flags,
         value_fill_tcp_flags_txt, VALID_TCP_FLAGS, 54, Expected::Number},
        {"TUN_ICMP_TYPE_CODE", 2, validity_icmp_type_code, value_length_icmp_type_code,
         value_fill_icmp_type_code, value_fill_icmp_type_code_txt, VALID_ICMP_TYPE_CODE, 56,
         Expected::Number},
        {"TUN_TEREDO_HDRS", 1, validity_teredo_headers, value_length_teredo_headers_trailers,
         value_fill_teredo_headers, value_fill_teredo_headers_txt, VALID_TEREDO_HEADERS, 68,
         Expected::Number},
        {"TUN_TEREDO_TRLS", 1, validity_teredo_trailers, value_length_teredo_headers_trailers,
         value_fill_teredo_trailers, value_fill_teredo_trailers_txt, VALID_TEREDO_TRAILERS, 69,
         Expected::Number},
        {"TUN_HOP", 1, validity_hop, value_length_ttl_hop, value_fill_hop, value_fill_hop_txt,
         VALID_HOP, 60, Expected::Number},
        {"TTL_HOP", 1, validity_ttl_hop, value_length_ttl_hop, value_fill_ttl_hop,
         value_fill_ttl_hop_txt, VALID_TTL_HOP, 59, Expected::Number},
        {"TUN_SRC_COUNTRY", 4, validity_geoip_ip6tun, value_length_geoip,
         value_fill_geoip_ip6tun_src, value_fill_geoip_ip6tun_src_txt, VALID_GEOIP_IP6TUN, 78,
         Expected::Country},
        {"TUN_DST_COUNTRY", 4, validity_geoip_ip6tun, value_length_geoip,
         value_fill_geoip_ip6tun_dst, value_fill_geoip_ip6tun_dst_txt, VALID_GEOIP_IP6TUN, 82,
         Expected::Country},
        {"SRC_COUNTRY", 4, validity_geoip_regular, value_length_geoip,
         value_fill_geoip_regular_src, value_fill_geoip_regular_src_txt, VALID_GEOIP_REGULAR, 70,
         Expected::Country},
        {"DST_COUNTRY", 4, validity_geoip_regular, value_length_geoip,
         value_fill_geoip_regular_dst, value_fill_geoip_regular_dst_txt, VALID_GEOIP_REGULAR, 74,
         Expected::Country},
    };
    return table;
}

TEST(FieldGetters, RegisteredInOrderWithSharedCallbacks) {
    TunnelInputContext context{};
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    const auto &want = published();
    ASSERT_EQ(registry.fields.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const host::RegisteredField &f = registry.fields[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(f.name, want[i].name);
        EXPECT_EQ(f.length, want[i].length);
        EXPECT_EQ(f.context, &context);
        EXPECT_EQ(f.validity, want[i].validity);
        EXPECT_EQ(f.value_length, want[i].value_length);
        EXPECT_EQ(f.value_fill, want[i].fill);
        EXPECT_EQ(f.value_fill_txt, want[i].fill_txt);
        EXPECT_EQ(f.value_length(nullptr, nullptr), want[i].length);
    }
    // The pairs that appear together share one validity test; the lengths
    // that are alike but separate stay separate callbacks.
    EXPECT_EQ(registry.fields[0].validity, registry.fields[1].validity);
    EXPECT_EQ(registry.fields[2].validity, registry.fields[3].validity);
    EXPECT_EQ(registry.fields[10].value_length, registry.fields[11].value_length);
    EXPECT_EQ(registry.fields[8].value_length, registry.fields[9].value_length);
    EXPECT_NE(registry.fields[4].value_length, registry.fields[5].value_length);
    EXPECT_NE(registry.fields[5].value_length, registry.fields[6].value_length);
}

// A record with the tunnel block at an offset, counted from a pointer into
// the middle of a buffer so that a negative offset is reachable too.
struct Placed {
    alignas(8) uint8_t bytes[512] = {};
    const void *record(int32_t offset) const { return bytes + 256 - offset; }
    TunnelRecord &tunnel() { return *reinterpret_cast<TunnelRecord *>(bytes + 256); }
};

TEST(FieldGetters, ValidityFollowsOneBitEach) {
    TunnelInputContext context{};
    Placed placed;
    for (int32_t offset : {104, -104}) {
        context.record_offset = offset;  // read at each call
        const void *record = placed.record(offset);
        for (uint32_t bit = 1; bit <= VALID_HOP; bit <<= 1) {
            placed.tunnel().valid = bit;
            for (const Expected &f : published()) {
                SCOPED_TRACE(std::string(f.name) + " bit " + std::to_string(bit) + " offset " +
                             std::to_string(offset));
                EXPECT_EQ(f.validity(&context, record), f.bit == bit ? 1 : 0);
            }
        }
        placed.tunnel().valid = VALID_ALL_DEFINED;
        for (const Expected &f : published()) EXPECT_EQ(f.validity(&context, record), 1) << f.name;
    }
}

TEST(FieldGetters, FillsHandTheStoredBytesToTheServices) {
    TunnelInputContext context{};
    context.record_offset = 104;
    Placed placed;
    TunnelRecord &t = placed.tunnel();
    pb::Ip6 src = pb::ip6("2001:db8::1"), dst = pb::ip6("fe80::5efe:a00:1");
    std::memcpy(t.srcaddr6, src.data(), 16);
    std::memcpy(t.dstaddr6, dst.data(), 16);
    const uint8_t sport[2] = {0x12, 0x34}, dport[2] = {0x00, 0x50};
    std::memcpy(&t.srcport, sport, 2);
    std::memcpy(&t.dstport, dport, 2);
    t.l4protocol = 6;
    t.mechanism = MECH_6TO4 | MECH_ISATAP;
    t.tcp_flags = 0x12;
    t.icmp_type_code = 260;
    t.teredo_headers = 3;
    t.teredo_trailers = 9;
    t.hop = 57;
    t.ttl_hop = 52;
    std::memcpy(t.geoip_ip6tun_src, "USA", 4);
    std::memcpy(t.geoip_ip6tun_dst, "-", 2);
    std::memcpy(t.geoip_regular_src, "CZE", 4);
    std::memcpy(t.geoip_regular_dst, "NLD", 4);
    const void *record = placed.record(104);
    const auto *block = reinterpret_cast<const uint8_t *>(&t);

    // Text expected from the stand-in host's services on these bytes.
    const std::map<std::string, std::string> text = {
        {"TUN_SRC_IPv6", "2001:db8::1"}, {"TUN_DST_IPv6", "fe80::5efe:a00:1"},
        {"TUN_SRC_PORT", "4660"}, {"TUN_DST_PORT", "80"}, {"TUN_PROTOCOL", "6"},
        {"TUN_TYPE", "6"}, {"TUN_TCP_FLAGS", "18"}, {"TUN_TEREDO_HDRS", "3"},
        {"TUN_TEREDO_TRLS", "9"}, {"TUN_HOP", "57"}, {"TTL_HOP", "52"},
    };
    for (const Expected &f : published()) {
        SCOPED_TRACE(f.name);
        const uint8_t *field = block + f.offset;
        // Raw: the field's bytes, as many as the host's capacity allows.
        uint8_t raw[32];
        std::memset(raw, 0xEE, sizeof raw);
        EXPECT_EQ(f.fill(&context, record, raw, 32), f.length);
        EXPECT_EQ(std::memcmp(raw, field, size_t(f.length)), 0);
        EXPECT_EQ(raw[f.length], 0xEE);
        std::memset(raw, 0xEE, sizeof raw);
        EXPECT_EQ(f.fill(&context, record, raw, 1), 1) << "host_arg reaches the service";
        EXPECT_EQ(raw[1], 0xEE);

        char txt[64] = {};
        int n = f.fill_txt(&context, record, txt, sizeof txt);
        if (f.text == Expected::Country) {
            // The country's text is its four raw bytes.
            EXPECT_EQ(n, 4);
            EXPECT_EQ(std::memcmp(txt, field, 4), 0);
        } else if (text.count(f.name)) {
            EXPECT_EQ(std::string(txt), text.at(f.name));
            EXPECT_EQ(n, int(text.at(f.name).size()));
        } else {
            // icmp_type_code is a host-order number: the service gets those two bytes.
            char direct[64] = {};
            EXPECT_EQ(n, record_universal_get_txt_num(direct, field, 0, 2, sizeof direct));
            EXPECT_STREQ(txt, direct);
        }
    }
}

}  // namespace
}  // namespace input_test
