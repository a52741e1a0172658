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
    uint16_t scope = 0;  // scope fields of an options template (set 3)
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

// A template set (2) or an options template set (3, with a scope count).
inline std::vector<Template> read_templates(const Set &set) {
    std::vector<Template> out;
    const auto &b = set.body;
    const size_t header = set.id == 3 ? 6 : 4;
    size_t at = 0;
    while (at + header <= b.size()) {
        Template t{uint16_t(rd16(&b[at])), {}};
        size_t count = rd16(&b[at + 2]);
        if (set.id == 3) t.scope = uint16_t(rd16(&b[at + 4]));
        at += header;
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

inline constexpr uint16_t kVariableLength = 65535;

// The records of a data set; a field of variable length (RFC 7011 section
// 7) has its length in one byte, or 255 and two bytes.
inline std::vector<Values> read_records(const Set &set, const Template &t) {
    const std::vector<uint8_t> &b = set.body;
    std::vector<Values> out;
    EXPECT_FALSE(t.specifiers.empty());
    if (t.specifiers.empty()) return out;
    size_t at = 0;
    // No padding is written, so the body is a whole number of records.
    while (at < b.size()) {
        Values v;
        for (const Specifier &s : t.specifiers) {
            size_t n = s.length;
            if (n == kVariableLength) {
                if (at + 1 > b.size() || (b[at] == 255 && at + 3 > b.size())) {
                    ADD_FAILURE() << "a variable length past data set " << set.id;
                    return out;
                }
                n = b[at] < 255 ? b[at] : rd16(&b[at + 1]);
                at += b[at] < 255 ? 1 : 3;
            }
            if (at + n > b.size()) {
                ADD_FAILURE() << "a record cut short in data set " << set.id;
                return out;
            }
            v[key(s.id, s.enterprise)].assign(b.begin() + long(at), b.begin() + long(at + n));
            at += n;
        }
        out.push_back(v);
    }
    return out;
}

// One RFC 5610 type record, as received.
struct TypeRecord {
    uint32_t enterprise;
    uint16_t id;
    uint8_t data_type, semantics;
    uint64_t range_begin, range_end;
    std::string name, description;
};
inline TypeRecord type_record(const Values &v) {
    auto text = [&](uint16_t id) {
        const std::vector<uint8_t> &b = v.at(key(id));
        return std::string(b.begin(), b.end());
    };
    return {rd32(v.at(key(346)).data()), uint16_t(rd16(v.at(key(303)).data())), v.at(key(339))[0],
            v.at(key(344))[0], rd64(v.at(key(342)).data()), rd64(v.at(key(343)).data()), text(341), text(340)};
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
    std::map<uint16_t, Template> templates;        // of the flows
    std::map<uint16_t, Template> option_templates;  // of the type records
    std::vector<std::pair<uint16_t, Values>> records;  // template id, values
    // Every type record in order; by (enterprise, element) the last one.
    std::vector<TypeRecord> type_records;
    std::map<std::pair<uint32_t, uint16_t>, TypeRecord> types;
    // Flow records whose template names an enterprise element with no
    // type record before it.
    size_t untyped_records = 0;
};

// Decodes in order; a data set whose template was not sent before fails.
inline Decoded decode(const std::vector<std::vector<uint8_t>> &messages) {
    Decoded d;
    for (const auto &bytes : messages) {
        Message m = read_message(bytes);
        for (const Set &s : m.sets) {
            if (s.id == 2) {
                for (const Template &t : read_templates(s)) d.templates[t.id] = t;
            } else if (s.id == 3) {
                for (const Template &t : read_templates(s)) d.option_templates[t.id] = t;
            } else if (auto o = d.option_templates.find(s.id); o != d.option_templates.end()) {
                for (const Values &v : read_records(s, o->second)) {
                    d.type_records.push_back(type_record(v));
                    d.types[{d.type_records.back().enterprise, d.type_records.back().id}] = d.type_records.back();
                }
            } else if (s.id >= 256) {
                auto t = d.templates.find(s.id);
                if (t == d.templates.end()) {
                    ADD_FAILURE() << "data set " << s.id << " before its template";
                    continue;
                }
                bool typed = true;
                for (const Specifier &sp : t->second.specifiers)
                    typed = typed && (sp.enterprise == 0 || d.types.count({sp.enterprise, sp.id}) != 0);
                for (auto &v : read_records(s, t->second)) {
                    d.records.emplace_back(s.id, v);
                    d.untyped_records += !typed;
                }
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
