// The published tunnel fields as the host receives them: names, order and
// lengths, where in the tunnel block each one lives, the bit it is tested by,
// and the bytes and text it gives for a known record.
#include <algorithm>
#include <string>

#include "input_fixture.h"

namespace input_test {
namespace {

using namespace std::string_literals;

// What the host and its users have been given, in registration order: the
// name and length registered, the field's offset in the tunnel block, its
// validity bit, and its text for the record of known_record() below.
struct Published {
    const char *name;
    int32_t length;
    size_t offset;
    uint32_t bit;
    std::string text;
};

const std::vector<Published> &published() {
    static const std::vector<Published> fields = {
        {"TUN_SRC_IPv6", 16, 0, VALID_ADDR6, "2001:db8::1"},
        {"TUN_DST_IPv6", 16, 16, VALID_ADDR6, "fe80::5efe:a00:1"},
        {"TUN_SRC_PORT", 2, 50, VALID_PORT, "4660"},
        {"TUN_DST_PORT", 2, 52, VALID_PORT, "80"},
        {"TUN_PROTOCOL", 1, 48, VALID_L4PROTOCOL, "17"},
        {"TUN_TYPE", 1, 58, VALID_MECHANISM, "6"},
        {"TUN_TCP_FLAGS", 1, 54, VALID_TCP_FLAGS, "18"},
        {"TUN_ICMP_TYPE_CODE", 2, 56, VALID_ICMP_TYPE_CODE, "260"},
        {"TUN_TEREDO_HDRS", 1, 68, VALID_TEREDO_HEADERS, "3"},
        {"TUN_TEREDO_TRLS", 1, 69, VALID_TEREDO_TRAILERS, "9"},
        {"TUN_HOP", 1, 60, VALID_HOP, "57"},
        {"TTL_HOP", 1, 59, VALID_TTL_HOP, "52"},
        // A country's text is its four stored bytes, the zero included.
        {"TUN_SRC_COUNTRY", 4, 78, VALID_GEOIP_IP6TUN, "USA\0"s},
        {"TUN_DST_COUNTRY", 4, 82, VALID_GEOIP_IP6TUN, "-\0\0\0"s},
        {"SRC_COUNTRY", 4, 70, VALID_GEOIP_REGULAR, "CZE\0"s},
        {"DST_COUNTRY", 4, 74, VALID_GEOIP_REGULAR, "NLD\0"s},
    };
    return fields;
}

// A record with the tunnel block at an offset, counted from a pointer into
// the middle of a buffer so that a negative offset is reachable too.
struct Placed {
    alignas(8) uint8_t bytes[512] = {};
    const void *record(int32_t offset) const { return bytes + 256 - offset; }
    TunnelRecord &tunnel() { return *reinterpret_cast<TunnelRecord *>(bytes + 256); }
    const uint8_t *block() const { return bytes + 256; }
};

// Every one-byte field different, so that a field read from its neighbour's
// place shows.
void known_record(TunnelRecord &t) {
    pb::Ip6 src = pb::ip6("2001:db8::1"), dst = pb::ip6("fe80::5efe:a00:1");
    std::memcpy(t.srcaddr6, src.data(), 16);
    std::memcpy(t.dstaddr6, dst.data(), 16);
    const uint8_t sport[2] = {0x12, 0x34}, dport[2] = {0x00, 0x50};
    std::memcpy(&t.srcport, sport, 2);
    std::memcpy(&t.dstport, dport, 2);
    t.l4protocol = 17;
    t.mechanism = MECH_6TO4 | MECH_ISATAP;
    t.tcp_flags = 0x12;
    // Host order in the record; the number service reads the two bytes as
    // they lie, so these give 260 on any machine.
    const uint8_t icmp[2] = {0x01, 0x04};
    std::memcpy(&t.icmp_type_code, icmp, 2);
    t.teredo_headers = TEREDO_HDR_ORIGIN | TEREDO_HDR_AUTH;
    t.teredo_trailers = TRAILER_NONCE | TRAILER_RANDOM_PORT;
    t.hop = 57;
    t.ttl_hop = 52;
    std::memcpy(t.geoip_ip6tun_src, "USA", 4);
    std::memcpy(t.geoip_ip6tun_dst, "-", 2);
    std::memcpy(t.geoip_regular_src, "CZE", 4);
    std::memcpy(t.geoip_regular_dst, "NLD", 4);
}

TEST(FieldGetters, RegistersThePublishedFieldsInOrder) {
    TunnelInputContext context{};
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    const auto &want = published();
    ASSERT_GE(registry.fields.size(), want.size());
    EXPECT_EQ(registry.fields.size(), kTunnelFieldCount);
    for (size_t i = 0; i < registry.fields.size(); ++i) {
        const host::RegisteredField &f = registry.fields[i];
        SCOPED_TRACE(f.name);
        if (i < want.size()) {
            EXPECT_EQ(f.name, want[i].name);
            EXPECT_EQ(f.length, want[i].length);
        }
        // Every registration carries the input context itself, and its
        // length callback agrees with the length registered while reading
        // no argument (the host may pass anything there).
        EXPECT_EQ(f.context, &context);
        EXPECT_EQ(f.value_length(nullptr, nullptr), f.length);
        ASSERT_NE(f.validity, nullptr);
        ASSERT_NE(f.value_fill, nullptr);
        ASSERT_NE(f.value_fill_txt, nullptr);
    }
}

// With byte i of the block set to i + 1, a raw fill shows which bytes it
// hands over: every field is its own run of bytes of the block, at its
// published place, and none hands over `valid` or `ip_version`, which are
// not published.
TEST(FieldGetters, EachFieldIsItsOwnBytesOfTheBlock) {
    TunnelInputContext context{};
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    context.record_offset = 104;
    Placed placed;
    uint8_t *block = reinterpret_cast<uint8_t *>(&placed.tunnel());
    for (size_t i = 0; i < sizeof(TunnelRecord); ++i) block[i] = uint8_t(i + 1);

    std::vector<bool> taken(sizeof(TunnelRecord), false);
    auto reserve = [&](size_t at, size_t size) { std::fill_n(taken.begin() + long(at), size, true); };
    reserve(offsetof(TunnelRecord, valid), sizeof(TunnelRecord::valid));
    reserve(offsetof(TunnelRecord, ip_version), sizeof(TunnelRecord::ip_version));
    for (size_t i = 0; i < registry.fields.size(); ++i) {
        const host::RegisteredField &f = registry.fields[i];
        SCOPED_TRACE(f.name);
        uint8_t raw[32] = {};
        ASSERT_EQ(f.value_fill(f.context, placed.record(104), raw, sizeof raw), f.length);
        const size_t offset = size_t(raw[0]) - 1;
        ASSERT_LE(offset + size_t(f.length), sizeof(TunnelRecord));
        if (i < published().size()) {
            EXPECT_EQ(offset, published()[i].offset);
        }
        for (int32_t k = 0; k < f.length; ++k) {
            EXPECT_EQ(raw[k], block[offset + size_t(k)]) << "byte " << k;
            EXPECT_FALSE(taken[offset + size_t(k)]) << "block byte " << offset + size_t(k);
            taken[offset + size_t(k)] = true;
        }
    }
}

TEST(FieldGetters, ValidityFollowsOneBitEach) {
    TunnelInputContext context{};
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    Placed placed;
    for (int32_t offset : {104, -104}) {
        context.record_offset = offset;  // read at each call, not at registration
        const void *record = placed.record(offset);
        for (uint32_t bit = 1; bit <= VALID_HOP; bit <<= 1) {
            placed.tunnel().valid = bit;
            for (size_t i = 0; i < published().size(); ++i) {
                const host::RegisteredField &f = registry.fields[i];
                SCOPED_TRACE(f.name + " bit " + std::to_string(bit) + " offset " + std::to_string(offset));
                EXPECT_EQ(f.validity(f.context, record), published()[i].bit == bit ? 1 : 0);
            }
        }
        placed.tunnel().valid = VALID_ALL_DEFINED;
        for (const host::RegisteredField &f : registry.fields)
            EXPECT_EQ(f.validity(f.context, record), 1) << f.name;
    }
}

TEST(FieldGetters, FillsHandTheStoredBytesToTheServices) {
    TunnelInputContext context{};
    host::FieldRegistry registry;
    plugin_input_getter_init(&context, &registry);
    Placed placed;
    known_record(placed.tunnel());
    for (int32_t offset : {104, -104}) {
        context.record_offset = offset;
        const void *record = placed.record(offset);
        for (size_t i = 0; i < published().size(); ++i) {
            const host::RegisteredField &f = registry.fields[i];
            const Published &want = published()[i];
            SCOPED_TRACE(f.name + " offset " + std::to_string(offset));
            // Raw: the field's bytes, as many as the host's capacity allows.
            const uint8_t *field = placed.block() + want.offset;
            uint8_t raw[32];
            std::memset(raw, 0xEE, sizeof raw);
            EXPECT_EQ(f.value_fill(f.context, record, raw, 32), want.length);
            EXPECT_EQ(std::memcmp(raw, field, size_t(want.length)), 0);
            EXPECT_EQ(raw[want.length], 0xEE);
            std::memset(raw, 0xEE, sizeof raw);
            EXPECT_EQ(f.value_fill(f.context, record, raw, 1), 1) << "host_arg reaches the service";
            EXPECT_EQ(raw[1], 0xEE);

            char txt[64] = {};
            const int n = f.value_fill_txt(f.context, record, txt, sizeof txt);
            ASSERT_GE(n, 0);
            EXPECT_EQ(std::string(txt, size_t(n)), want.text);
        }
    }
}

}  // namespace
}  // namespace input_test
