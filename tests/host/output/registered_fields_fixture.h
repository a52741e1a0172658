// Registered fields as a plug-in registers them: fakes that hand over fixed
// bytes, and host records with a tunnel-like extension block whose fields go
// through getter_add with callbacks that test a validity word and hand the
// stored bytes to the host's services.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/services/field_registry.h"
#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"
#include "tools/packet_builder.h"

namespace fields_fixture {

// A registered field whose callbacks hand over fixed bytes and text, or
// fail (return -1) when `fails`, whatever the record.
struct FakeField {
    // Size decides what fake_fill returns; an empty vector gives 0, which is not a failure.
    std::vector<uint8_t> raw;
    std::string text;
    // Handed back unchanged by fake_validity; 0 makes the field absent.
    int valid = 1;
    bool fails = false;
};
inline int fake_validity(void *context, const void *) { return static_cast<FakeField *>(context)->valid; }
// Returns the number of bytes written, or -1 without touching the buffer when they do not fit. A
// size equal to the capacity fits, since no terminator is written.
inline int fake_fill(void *context, const void *, void *buffer, int32_t capacity) {
    auto *f = static_cast<FakeField *>(context);
    if (f->fails || int32_t(f->raw.size()) > capacity) return -1;
    std::memcpy(buffer, f->raw.data(), f->raw.size());
    return int(f->raw.size());
}
inline int fake_fill_txt(void *context, const void *, void *buffer, int32_t capacity) {
    auto *f = static_cast<FakeField *>(context);
    // Equality is refused here because the closing zero needs a place: "CZE" needs a capacity of
    // 4, though the returned length is 3.
    if (f->fails || int32_t(f->text.size()) >= capacity) return -1;
    std::memcpy(buffer, f->text.c_str(), f->text.size() + 1);
    return int(f->text.size());
}

// Extension block at kBaseSize: a u32 validity word, then the field bytes.
inline constexpr size_t kValid = host::kBaseSize;
// The validity word takes 4 bytes and the last field, four bytes at kValid + 42, ends at 46, so 48
// leaves two spare. A new field past that needs a larger record.
inline constexpr size_t kRecordSize = host::kBaseSize + 48;

// One bit may cover several fields: the two addresses share kAddr6 and the two ports share kPort,
// so each pair is present or absent together.
enum : uint32_t { kAddr6 = 1, kPort = 2, kType = 4, kTtlHop = 8, kCountry = 16 };

struct FieldDef {
    const char *name;
    int32_t length;
    uint32_t bit;
    // Counted from the start of the record, not of the extension block.
    size_t offset;
};
// make_record() picks entries by position, 0 to 6, so reordering the rows would put values in the
// wrong fields. The callbacks receive pointers to these entries, which stay valid because the
// array has static storage.
inline const FieldDef kFields[] = {
    {"TUN_SRC_IPv6", 16, kAddr6, kValid + 4},   {"TUN_DST_IPv6", 16, kAddr6, kValid + 20},
    {"TUN_SRC_PORT", 2, kPort, kValid + 36},    {"TUN_DST_PORT", 2, kPort, kValid + 38},
    {"TUN_TYPE", 1, kType, kValid + 40},        {"TTL_HOP", 1, kTtlHop, kValid + 41},
    {"SRC_COUNTRY", 4, kCountry, kValid + 42},
};

inline int field_validity(void *context, const void *record) {
    auto *f = static_cast<const FieldDef *>(context);
    // The comparison turns the masked bit into 0 or 1, so kCountry gives 1 and not 16.
    return (host::record_field<uint32_t>(record, kValid) & f->bit) != 0;
}
inline int field_length(void *context, const void *) {
    return static_cast<const FieldDef *>(context)->length;
}
// Like a plug-in's raw fill: hands the stored bytes to the host service.
inline int field_fill(void *context, const void *record, void *buffer, int32_t host_arg) {
    auto *f = static_cast<const FieldDef *>(context);
    // host_arg goes through as received, and the service's result is returned as it is. The same
    // callback serves as raw fill and as text fill in make_registry().
    return record_universal_get(buffer, static_cast<const uint8_t *>(record) + f->offset, 0,
                                f->length, host_arg, 0);
}

inline host::FieldRegistry make_registry() {
    host::FieldRegistry registry;
    // Iterates by reference because the address of each entry becomes the callback context; a copy
    // would leave a dangling pointer. The const_cast is only to pass it as a void pointer, and the
    // callbacks cast it back to const. Nothing points at the local registry's entries from here,
    // only at the static table.
    for (const FieldDef &f : kFields)
        getter_add(&registry, f.name, f.length, const_cast<FieldDef *>(&f), field_validity,
                   field_length, field_fill, field_fill);
    return registry;
}

// One flow as the host stores it.
struct Flow {
    // With the default last time the flow lasts 1.376543211 seconds: 1.5 minus 0.123456789.
    uint64_t first = 1700000000ull * 1000000000ull + 123456789;
    uint64_t last = 1700000001ull * 1000000000ull + 500000000;
    uint32_t packets = 3;
    uint64_t octets = 5000000000ull;  // past 32 bits
    uint8_t tcp_flags = 0x12;
    uint16_t interface = 2;
    int version = 4;
    std::string src = "192.0.2.1", dst = "198.51.100.7";
    uint8_t protocol = 17;
    uint16_t sport = 3544, dport = 40000;
    // By default only TTL_HOP is reported present. The other tunnel values are still written to
    // the record, so a test turns them on by adding their bits here.
    uint32_t valid = kTtlHop;
    std::string tun_src = "2001::4136:e378:8000:63bf:3fff:fdd2";
    std::string tun_dst = "2001:db8::2";
    uint16_t tun_sport = 80, tun_dport = 51000;  // stored in wire order
    uint8_t tun_type = 1, ttl_hop = 63;
    // At most three letters, since the field has four bytes including the closing zero. Must not
    // be null.
    const char *country = "CZE";
};

struct Record {
    // Aligned for the 64-bit times and counters, and zeroed so that bytes no setter writes are the
    // same in each record.
    alignas(8) uint8_t bytes[kRecordSize] = {};
    const void *data() const { return bytes; }
};

inline Record make_record(const Flow &f) {
    Record r;
    host::set_record_field<uint64_t>(r.bytes, FR_TIME_FIRST, f.first);
    host::set_record_field<uint64_t>(r.bytes, FR_TIME_LAST, f.last);
    host::set_record_field<uint32_t>(r.bytes, FR_PACKETS, f.packets);
    host::set_record_field<uint16_t>(r.bytes, FR_INTERFACE_ID, f.interface);
    host::set_record_field<uint8_t>(r.bytes, FR_IP_VERSION, uint8_t(f.version));
    // Any version other than 4 takes the IPv6 branch, so src and dst must be given as text of the
    // matching family.
    if (f.version == 4) {
        host::set_record_field<uint32_t>(r.bytes, FR_SRC_IP, pb::ip4(f.src.c_str()));
        host::set_record_field<uint32_t>(r.bytes, FR_DST_IP4, pb::ip4(f.dst.c_str()));
    } else {
        // Four host-order words, the last four address bytes in the first.
        auto words = [&](const pb::Ip6 &a, size_t offset) {
            // Word 0 takes address bytes 12 to 15 and word 3 takes bytes 0 to 3. For 2001:db8::2
            // the first word is 2 and the last is 0x20010db8.
            for (int w = 0; w < 4; ++w) {
                const uint8_t *b = a.data() + 12 - 4 * w;
                uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
                host::set_record_field<uint32_t>(r.bytes, offset + 4 * w, v);
            }
        };
        words(pb::ip6(f.src.c_str()), FR_SRC_IP);
        words(pb::ip6(f.dst.c_str()), FR_DST_IP6);
    }
    host::set_record_field<uint8_t>(r.bytes, FR_PROTOCOL, f.protocol);
    host::set_record_field<uint16_t>(r.bytes, FR_SRC_PORT, f.sport);
    host::set_record_field<uint16_t>(r.bytes, FR_DST_PORT, f.dport);
    host::set_record_field<uint64_t>(r.bytes, host::kOctetsOffset, f.octets);
    host::set_record_field<uint8_t>(r.bytes, host::kTcpFlagsOffset, f.tcp_flags);
    std::memcpy(r.bytes + host::kDefaultMacOffset, pb::kSrcMac.data(), 6);
    std::memcpy(r.bytes + host::kDefaultMacOffset + 6, pb::kDstMac.data(), 6);
    // Validity is independent of the values: all extension fields are filled below whatever the
    // bits say.
    host::set_record_field<uint32_t>(r.bytes, kValid, f.valid);
    // Unlike the outer addresses, these keep their sixteen bytes in the order of the address, as a
    // packet carries them.
    pb::Ip6 s = pb::ip6(f.tun_src.c_str()), d = pb::ip6(f.tun_dst.c_str());
    std::memcpy(r.bytes + kFields[0].offset, s.data(), 16);
    std::memcpy(r.bytes + kFields[1].offset, d.data(), 16);
    // High byte first whatever the machine: port 80 is stored as 00 50.
    pb::Bytes sp = pb::be16(f.tun_sport), dp = pb::be16(f.tun_dport);
    std::memcpy(r.bytes + kFields[2].offset, sp.data(), 2);
    std::memcpy(r.bytes + kFields[3].offset, dp.data(), 2);
    r.bytes[kFields[4].offset] = f.tun_type;
    r.bytes[kFields[5].offset] = f.ttl_hop;
    std::memcpy(r.bytes + kFields[6].offset, f.country, std::strlen(f.country) + 1);
    return r;
}

}  // namespace fields_fixture
