// Shared by the IPFIX tests: host records with a tunnel-like extension
// block whose fields are registered as a plug-in would
// (registered_fields_fixture.h), and a small reader of IPFIX messages
// written from RFC 7011 (independent of the exporter).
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
#include "registered_fields_fixture.h"
#include "tools/packet_builder.h"

namespace ipfix_test {

using namespace fields_fixture;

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
