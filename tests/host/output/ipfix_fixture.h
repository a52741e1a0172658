// Shared by the IPFIX tests: host records with a tunnel-like extension
// block whose fields are registered as a plug-in would, and a small reader
// of IPFIX messages written from RFC 7011 (independent of the exporter).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/services/field_registry.h"
#include "host/services/flow_record.h"
#include "host/output/ipfix_collector.h"
#include "host/output/ipfix_exporter.h"
#include "plugin_api/plugin_api.h"
#include "tools/packet_builder.h"

namespace ipfix_test {

// Extension block at kBaseSize: a u32 validity word, then the field bytes.
inline constexpr size_t kValid = host::kBaseSize;
inline constexpr size_t kRecordSize = host::kBaseSize + 48;

enum : uint32_t { kAddr6 = 1, kPort = 2, kType = 4, kTtlHop = 8, kCountry = 16 };

struct FieldDef {
    const char *name;
    int32_t length;
    uint32_t bit;
    size_t offset;
};
inline const FieldDef kFields[] = {
    {"TUN_SRC_IPv6", 16, kAddr6, kValid + 4},   {"TUN_DST_IPv6", 16, kAddr6, kValid + 20},
    {"TUN_SRC_PORT", 2, kPort, kValid + 36},    {"TUN_DST_PORT", 2, kPort, kValid + 38},
    {"TUN_TYPE", 1, kType, kValid + 40},        {"TTL_HOP", 1, kTtlHop, kValid + 41},
    {"SRC_COUNTRY", 4, kCountry, kValid + 42},
};

inline int field_validity(void *context, const void *record) {
    auto *f = static_cast<const FieldDef *>(context);
    return (host::record_field<uint32_t>(record, kValid) & f->bit) != 0;
}
inline int field_length(void *context, const void *) {
    return static_cast<const FieldDef *>(context)->length;
}
// Like a plug-in's raw fill: hands the stored bytes to the host service.
inline int field_fill(void *context, const void *record, void *buffer, int32_t host_arg) {
    auto *f = static_cast<const FieldDef *>(context);
    return record_universal_get(buffer, static_cast<const uint8_t *>(record) + f->offset, 0,
                                f->length, host_arg, 0);
}

inline host::FieldRegistry make_registry() {
    host::FieldRegistry registry;
    for (const FieldDef &f : kFields)
        getter_add(&registry, f.name, f.length, const_cast<FieldDef *>(&f), field_validity,
                   field_length, field_fill, field_fill);
    return registry;
}

// One flow as the host stores it.
struct Flow {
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
    uint32_t valid = kTtlHop;
    std::string tun_src = "2001::4136:e378:8000:63bf:3fff:fdd2";
    std::string tun_dst = "2001:db8::2";
    uint16_t tun_sport = 80, tun_dport = 51000;  // stored in wire order
    uint8_t tun_type = 1, ttl_hop = 63;
    const char *country = "CZE";
};

struct Record {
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
    if (f.version == 4) {
        host::set_record_field<uint32_t>(r.bytes, FR_SRC_IP, pb::ip4(f.src.c_str()));
        host::set_record_field<uint32_t>(r.bytes, FR_DST_IP4, pb::ip4(f.dst.c_str()));
    } else {
        // Four host-order words, the last four address bytes in the first.
        auto words = [&](const pb::Ip6 &a, size_t offset) {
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
    host::set_record_field<uint32_t>(r.bytes, kValid, f.valid);
    pb::Ip6 s = pb::ip6(f.tun_src.c_str()), d = pb::ip6(f.tun_dst.c_str());
    std::memcpy(r.bytes + kFields[0].offset, s.data(), 16);
    std::memcpy(r.bytes + kFields[1].offset, d.data(), 16);
    pb::Bytes sp = pb::be16(f.tun_sport), dp = pb::be16(f.tun_dport);
    std::memcpy(r.bytes + kFields[2].offset, sp.data(), 2);
    std::memcpy(r.bytes + kFields[3].offset, dp.data(), 2);
    r.bytes[kFields[4].offset] = f.tun_type;
    r.bytes[kFields[5].offset] = f.ttl_hop;
    std::memcpy(r.bytes + kFields[6].offset, f.country, std::strlen(f.country) + 1);
    return r;
}

// ---- A reader of IPFIX messages, from RFC 7011 sections 3 and 8 ----

inline uint32_t rd16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t rd32(const uint8_t *p) { return rd16(p) << 16 | rd16(p + 2); }
inline uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) << 32 | rd32(p + 4); }

struct Specifier {
    uint16_t id;
    uint16_t length;
    uint32_t enterprise;  // 0 without the enterprise bit
};
struct Template {
    uint16_t id;
    std::vector<Specifier> specifiers;
};
struct Set {
    uint16_t id;
    std::vector<uint8_t> body;
};
struct Message {
    uint32_t version, length, export_time, sequence, domain;
    std::vector<Set> sets;
};

// ADD_FAILURE on any inconsistency of lengths.
inline Message read_message(const std::vector<uint8_t> &m) {
    Message out{};
    if (m.size() < 16) {
        ADD_FAILURE() << "message shorter than its header";
        return out;
    }
    out.version = rd16(&m[0]);
    out.length = rd16(&m[2]);
    out.export_time = rd32(&m[4]);
    out.sequence = rd32(&m[8]);
    out.domain = rd32(&m[12]);
    EXPECT_EQ(out.length, m.size());
    size_t at = 16;
    while (at < m.size()) {
        if (m.size() - at < 4) {
            ADD_FAILURE() << "set header past the end";
            break;
        }
        uint16_t id = uint16_t(rd16(&m[at]));
        size_t len = rd16(&m[at + 2]);
        if (len < 4 || at + len > m.size()) {
            ADD_FAILURE() << "set length " << len << " at " << at;
            break;
        }
        out.sets.push_back({id, std::vector<uint8_t>(m.begin() + at + 4, m.begin() + at + len)});
        at += len;
    }
    return out;
}

inline std::vector<Template> read_templates(const Set &set) {
    std::vector<Template> out;
    const auto &b = set.body;
    size_t at = 0;
    while (at + 4 <= b.size()) {
        Template t{uint16_t(rd16(&b[at])), {}};
        size_t count = rd16(&b[at + 2]);
        at += 4;
        for (size_t i = 0; i < count; ++i) {
            if (at + 4 > b.size()) {
                ADD_FAILURE() << "template field past the set";
                return out;
            }
            Specifier s{uint16_t(rd16(&b[at]) & 0x7FFF), uint16_t(rd16(&b[at + 2])), 0};
            bool enterprise = b[at] & 0x80;
            at += 4;
            if (enterprise) {
                if (at + 4 > b.size()) {
                    ADD_FAILURE() << "enterprise number past the set";
                    return out;
                }
                s.enterprise = rd32(&b[at]);
                at += 4;
            }
            t.specifiers.push_back(s);
        }
        out.push_back(t);
    }
    return out;
}

// A data record as element (enterprise << 16 | id) -> value bytes.
using Values = std::map<uint64_t, std::vector<uint8_t>>;
inline uint64_t key(uint16_t id, uint32_t enterprise = 0) { return uint64_t(enterprise) << 16 | id; }

inline std::vector<Values> read_records(const Set &set, const Template &t) {
    size_t size = 0;
    for (const Specifier &s : t.specifiers) size += s.length;
    std::vector<Values> out;
    EXPECT_GT(size, 0u);
    if (size == 0) return out;
    // No padding is written, so the body is a whole number of records.
    EXPECT_EQ(set.body.size() % size, 0u) << "data set " << set.id;
    for (size_t at = 0; at + size <= set.body.size(); at += size) {
        Values v;
        size_t p = at;
        for (const Specifier &s : t.specifiers) {
            v[key(s.id, s.enterprise)].assign(set.body.begin() + p, set.body.begin() + p + s.length);
            p += s.length;
        }
        out.push_back(v);
    }
    return out;
}

// The messages of an IPFIX file (RFC 5655), one after another; a message
// cut short fails.
inline std::vector<std::vector<uint8_t>> file_messages(const std::string &bytes) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        size_t n = rd16(reinterpret_cast<const uint8_t *>(bytes.data()) + at + 2);
        if (n < 16 || at + n > bytes.size()) {
            ADD_FAILURE() << "a message cut short at byte " << at;
            break;
        }
        out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
    }
    return out;
}

// Messages collected by a sink, and the decoded view of a whole session.
struct Capture {
    std::vector<std::vector<uint8_t>> messages;
    host::ipfix::MessageSender sink() {
        return [this](const uint8_t *d, size_t n, std::string &) {
            messages.emplace_back(d, d + n);
            return true;
        };
    }
};

struct Decoded {
    std::vector<Message> messages;
    std::map<uint16_t, Template> templates;
    std::vector<std::pair<uint16_t, Values>> records;  // template id, values
};

// Decodes in order; a data set whose template was not sent before fails.
inline Decoded decode(const std::vector<std::vector<uint8_t>> &messages) {
    Decoded d;
    for (const auto &bytes : messages) {
        Message m = read_message(bytes);
        for (const Set &s : m.sets) {
            if (s.id == 2) {
                for (const Template &t : read_templates(s)) d.templates[t.id] = t;
            } else if (s.id >= 256) {
                auto t = d.templates.find(s.id);
                if (t == d.templates.end()) {
                    ADD_FAILURE() << "data set " << s.id << " before its template";
                    continue;
                }
                for (auto &v : read_records(s, t->second)) d.records.emplace_back(s.id, v);
            } else {
                ADD_FAILURE() << "unexpected set id " << s.id;
            }
        }
        d.messages.push_back(m);
    }
    return d;
}

inline std::vector<uint8_t> bytes_of(const pb::Bytes &b) { return {b.begin(), b.end()}; }
inline std::vector<uint8_t> be(uint64_t v, int n) {
    std::vector<uint8_t> out;
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

}  // namespace ipfix_test
