#include "host/flow_printer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "host/flow_record.h"

namespace host {

namespace {

using Cell = std::optional<std::string>;  // nullopt: field absent

struct Column {
    std::string name;
    bool numeric;  // a JSON number rather than a string
};

// Stored as a host-order 16-bit number (type in the high byte), so it is
// decoded here from the raw bytes rather than by the big-endian number
// service.
constexpr const char *kHostOrderTypeCode = "TUN_ICMP_TYPE_CODE";
constexpr int32_t kTextCapacity = 256;

std::string ns_text(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000));
    return text;
}

std::string mac_text(const uint8_t *m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

Cell address_text(const void *record, uint8_t version, size_t v4_offset, size_t v6_offset) {
    char text[INET6_ADDRSTRLEN];
    if (version == 4) {
        uint32_t net = htonl(load<uint32_t>(record, v4_offset));
        return inet_ntop(AF_INET, &net, text, sizeof text) ? Cell(text) : Cell();
    }
    if (version == 6) {
        uint8_t wire[16];
        ip6_from_record(record, v6_offset, wire);
        return inet_ntop(AF_INET6, wire, text, sizeof text) ? Cell(text) : Cell();
    }
    return std::nullopt;
}

Cell registered_text(const RegisteredField &f, const void *record) {
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return std::nullopt;
    char buffer[kTextCapacity] = {};
    if (f.name == kHostOrderTypeCode && f.value_fill != nullptr) {
        uint16_t type_code = 0;
        if (f.value_fill(f.context, record, &type_code, sizeof type_code) != 2) return "?";
        return std::to_string(type_code >> 8) + "/" + std::to_string(type_code & 0xFF);
    }
    if (f.value_fill_txt == nullptr) return "?";
    int n = f.value_fill_txt(f.context, record, buffer, kTextCapacity);
    if (n < 0) return "?";
    // A raw fill used as text (countries) brings its own terminating zero.
    size_t used = std::min<size_t>(size_t(n), kTextCapacity);
    return std::string(buffer, strnlen(buffer, used));
}

std::vector<Cell> row_of(const void *r, const FieldRegistry &registry, bool with_macs) {
    uint8_t version = load<uint8_t>(r, FR_IP_VERSION);
    std::vector<Cell> row{
        ns_text(load<uint64_t>(r, FR_TIME_FIRST)),
        ns_text(load<uint64_t>(r, FR_TIME_LAST)),
        std::to_string(load<uint32_t>(r, FR_PACKETS)),
        std::to_string(load<uint16_t>(r, FR_INTERFACE_ID)),
        address_text(r, version, FR_SRC_IP, FR_SRC_IP),
        address_text(r, version, FR_DST_IP4, FR_DST_IP6),
        std::to_string(load<uint8_t>(r, FR_PROTOCOL)),
        std::to_string(load<uint16_t>(r, FR_SRC_PORT)),
        std::to_string(load<uint16_t>(r, FR_DST_PORT)),
        std::to_string(version),
    };
    if (with_macs) {
        const auto *mac = static_cast<const uint8_t *>(r) + zembrat_mac_offset;
        row.push_back(mac_text(mac));
        row.push_back(mac_text(mac + 6));
    }
    for (const auto &f : registry.fields) row.push_back(registered_text(f, r));
    return row;
}

std::string csv_quoted(const std::string &s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string json_string(const std::string &s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

bool all_digits(const std::string &s) {
    // No leading zero: "007" is not a JSON number.
    return !s.empty() && s.size() < 20 && (s.size() == 1 || s[0] != '0') && std::all_of(s.begin(), s.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

}  // namespace

bool parse_format(const std::string &name, OutputFormat &out) {
    if (name == "table") out = OutputFormat::Table;
    else if (name == "csv") out = OutputFormat::Csv;
    else if (name == "json") out = OutputFormat::Json;
    else return false;
    return true;
}

void print_flows(std::FILE *out, OutputFormat format, const FlowTable &flows,
                 const FieldRegistry &registry, bool with_macs) {
    std::vector<Column> columns{{"time_first", false}, {"time_last", false}, {"packets", true},
                                {"interface", true},   {"src_ip", false},    {"dst_ip", false},
                                {"protocol", true},    {"src_port", true},   {"dst_port", true},
                                {"ip_version", true}};
    if (with_macs) {
        columns.push_back({"src_mac", false});
        columns.push_back({"dst_mac", false});
    }
    for (const auto &f : registry.fields) columns.push_back({f.name, false});

    std::vector<size_t> order(flows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        uint64_t ta = load<uint64_t>(flows.record(a), FR_TIME_FIRST);
        uint64_t tb = load<uint64_t>(flows.record(b), FR_TIME_FIRST);
        return ta != tb ? ta < tb : flows.key(a) < flows.key(b);
    });
    std::vector<std::vector<Cell>> rows;
    rows.reserve(order.size());
    for (size_t i : order) rows.push_back(row_of(flows.record(i), registry, with_macs));

    switch (format) {
    case OutputFormat::Table: {
        std::vector<size_t> width(columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            width[c] = columns[c].name.size();
            for (const auto &row : rows) width[c] = std::max(width[c], row[c].value_or("").size());
        }
        auto line = [&](auto cell) {
            std::string text;
            for (size_t c = 0; c < columns.size(); ++c) {
                std::string v = cell(c);
                if (c + 1 < columns.size()) v.resize(width[c] + 2, ' ');
                text += v;
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::fprintf(out, "%s\n", text.c_str());
        };
        line([&](size_t c) { return columns[c].name; });
        for (const auto &row : rows) line([&](size_t c) { return row[c].value_or(""); });
        break;
    }
    case OutputFormat::Csv: {
        for (size_t c = 0; c < columns.size(); ++c)
            std::fprintf(out, "%s%s", c ? "," : "", csv_quoted(columns[c].name).c_str());
        std::fprintf(out, "\n");
        for (const auto &row : rows) {
            for (size_t c = 0; c < columns.size(); ++c)
                std::fprintf(out, "%s%s", c ? "," : "", csv_quoted(row[c].value_or("")).c_str());
            std::fprintf(out, "\n");
        }
        break;
    }
    case OutputFormat::Json:
        for (const auto &row : rows) {
            std::string text = "{";
            for (size_t c = 0; c < columns.size(); ++c) {
                if (c) text += ",";
                text += json_string(columns[c].name) + ":";
                if (!row[c]) text += "null";
                else if (columns[c].numeric || all_digits(*row[c])) text += *row[c];
                else text += json_string(*row[c]);
            }
            std::fprintf(out, "%s}\n", text.c_str());
        }
        break;
    }
}

}  // namespace host
