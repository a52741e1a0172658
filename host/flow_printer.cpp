/*
 * Turns each exported flow record into a row of optional text cells and writes it as CSV or JSON
 * at once, or keeps it for a table that finish() sorts, aligns and prints. The constructor fixes
 * columns_ and row_of() builds the cells in that same order, so a cell and its column are matched
 * by index alone and the two must change together. Single stdio calls are not checked: add() and
 * flush() end in written(), which looks at the stream's error flag, and finish() ends in flush().
 */
#include "host/flow_printer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "host/flow_record.h"

namespace host {

namespace {

using Cell = FlowPrinter::Cell;

// Stored as a host-order 16-bit number (type in the high byte), so it is
// decoded here from the raw bytes rather than by the big-endian number
// service.
constexpr const char *kHostOrderTypeCode = "TUN_ICMP_TYPE_CODE";
constexpr int32_t kTextCapacity = 256;

// Seconds with nine fixed decimals: 1000000005 ns gives "1.000000005". Without the zero padding it
// would read 1.5.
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

// The record holds an IPv4 address as a host-order number, so htonl restores the wire order
// inet_ntop expects; ip6_from_record does that for IPv6. A version other than 4 or 6 gives an
// absent cell.
Cell address_text(const void *record, uint8_t version, size_t v4_offset, size_t v6_offset) {
    char text[INET6_ADDRSTRLEN];
    if (version == 4) {
        uint32_t net = htonl(record_field<uint32_t>(record, v4_offset));
        return inet_ntop(AF_INET, &net, text, sizeof text) ? Cell(text) : Cell();
    }
    if (version == 6) {
        uint8_t wire[16];
        ip6_from_record(record, v6_offset, wire);
        return inet_ntop(AF_INET6, wire, text, sizeof text) ? Cell(text) : Cell();
    }
    return std::nullopt;
}

// nullopt means the field is absent, while "?" marks one that is present but gave no usable text:
// no text callback, a negative result, or a type/code fill of other than 2 bytes. A field without
// a validity callback counts as present.
Cell registered_text(const RegisteredField &f, const void *record) {
    if (f.validity != nullptr && f.validity(f.context, record) == 0) return std::nullopt;
    char buffer[kTextCapacity] = {};
    if (f.name == kHostOrderTypeCode && f.value_fill != nullptr) {
        uint16_t type_code = 0;
        if (f.value_fill(f.context, record, &type_code, sizeof type_code) != 2) return "?";
        // Type 8 with code 0 is 0x0800 and prints as "8/0".
        return std::to_string(type_code >> 8) + "/" + std::to_string(type_code & 0xFF);
    }
    if (f.value_fill_txt == nullptr) return "?";
    int n = f.value_fill_txt(f.context, record, buffer, kTextCapacity);
    if (n < 0) return "?";
    // A raw fill used as text (countries) brings its own terminating zero.
    size_t used = std::min<size_t>(size_t(n), kTextCapacity);
    return std::string(buffer, strnlen(buffer, used));
}

std::vector<Cell> row_of(const void *r, const FieldRegistry &registry, uint64_t mac_offset) {
    uint8_t version = record_field<uint8_t>(r, FR_IP_VERSION);
    std::vector<Cell> row{
        ns_text(record_field<uint64_t>(r, FR_TIME_FIRST)),
        ns_text(record_field<uint64_t>(r, FR_TIME_LAST)),
        std::to_string(record_field<uint32_t>(r, FR_PACKETS)),
        std::to_string(record_field<uint16_t>(r, FR_INTERFACE_ID)),
        address_text(r, version, FR_SRC_IP, FR_SRC_IP),
        address_text(r, version, FR_DST_IP4, FR_DST_IP6),
        std::to_string(record_field<uint8_t>(r, FR_PROTOCOL)),
        std::to_string(record_field<uint16_t>(r, FR_SRC_PORT)),
        std::to_string(record_field<uint16_t>(r, FR_DST_PORT)),
        std::to_string(version),
    };
    // The area holds two 6-byte addresses, source first. The constructor adds their columns on the
    // same test, which keeps cells and columns in step.
    if (mac_offset != 0) {
        const auto *mac = static_cast<const uint8_t *>(r) + mac_offset;
        row.push_back(mac_text(mac));
        row.push_back(mac_text(mac + 6));
    }
    for (const auto &f : registry.fields) row.push_back(registered_text(f, r));
    return row;
}

// Quotes only text with a comma, a quote or a newline in it, and doubles inner quotes: a"b becomes
// "a""b".
std::string csv_quoted(const std::string &s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string json_string(const std::string &s) {
    std::string q = "\"";
    // As unsigned char, bytes from 0x80 up stay clear of the control range below 0x20, so UTF-8
    // passes through unchanged; negative char values would be escaped.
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

// Decides whether a registered field's text goes into JSON bare: 443 and 0 do, while -1 and runs
// of 20 or more digits become strings.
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
    else if (name == "none") out = OutputFormat::None;
    else return false;
    return true;
}

// Only a reference to the registry is kept, so it must outlive the printer.
FlowPrinter::FlowPrinter(std::FILE *out, OutputFormat format, const FieldRegistry &registry,
                         uint64_t mac_offset)
    : out_(out), format_(format), registry_(registry), mac_offset_(mac_offset) {
    columns_ = {{"time_first", false}, {"time_last", false}, {"packets", true},
                {"interface", true},   {"src_ip", false},    {"dst_ip", false},
                {"protocol", true},    {"src_port", true},   {"dst_port", true},
                {"ip_version", true}};
    if (mac_offset != 0) {
        columns_.push_back({"src_mac", false});
        columns_.push_back({"dst_mac", false});
    }
    for (const auto &f : registry.fields) columns_.push_back({f.name, false});
}

void FlowPrinter::print_csv_line(const std::vector<Cell> &cells) const {
    for (size_t c = 0; c < cells.size(); ++c)
        std::fprintf(out_, "%s%s", c ? "," : "", csv_quoted(cells[c].value_or("")).c_str());
    std::fprintf(out_, "\n");
}

// False once a write has failed, with the reason kept for error().
bool FlowPrinter::written() {
    if (!std::ferror(out_)) return true;
    // Only the first failure sets the message, as errno may mean something else by a later call.
    // The stream's error flag stays set, so later checks fail too.
    if (error_.empty()) {
        reader_gone_ = errno == EPIPE;
        error_ = std::string("writing the flows failed: ") + std::strerror(errno);
    }
    return false;
}

bool FlowPrinter::flush() {
    if (format_ == OutputFormat::None) return true;
    // Buffered text can fail as late as this, so a full disk may go unnoticed by add() and show up
    // here.
    std::fflush(out_);
    return written();
}

bool FlowPrinter::add(const void *record, uint64_t key) {
    if (format_ == OutputFormat::None) return true;
    std::vector<Cell> row = row_of(record, registry_, mac_offset_);
    switch (format_) {
    case OutputFormat::Table:
        // The sort time is kept as a number beside the cells, because as text "10.0" would sort
        // before "9.0".
        rows_.push_back({record_field<uint64_t>(record, FR_TIME_FIRST), key, std::move(row)});
        break;
    case OutputFormat::Csv:
        if (!header_printed_) print_header();
        print_csv_line(row);
        break;
    case OutputFormat::Json: {
        std::string text = "{";
        for (size_t c = 0; c < columns_.size(); ++c) {
            if (c) text += ",";
            text += json_string(columns_[c].name) + ":";
            if (!row[c]) text += "null";
            else if (columns_[c].numeric || all_digits(*row[c])) text += *row[c];
            else text += json_string(*row[c]);
        }
        std::fprintf(out_, "%s}\n", text.c_str());
        break;
    }
    case OutputFormat::None: break;
    }
    return written();
}

void FlowPrinter::print_header() {
    header_printed_ = true;
    std::vector<Cell> names;
    for (const auto &c : columns_) names.push_back(c.name);
    print_csv_line(names);
}

bool FlowPrinter::finish() {
    if (format_ == OutputFormat::Csv && !header_printed_) print_header();
    if (format_ != OutputFormat::Table) return flush();
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) {
        return a.time_first != b.time_first ? a.time_first < b.time_first : a.key < b.key;
    });
    std::vector<size_t> width(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        width[c] = columns_[c].name.size();
        for (const auto &row : rows_) width[c] = std::max(width[c], row.cells[c].value_or("").size());
    }
    auto line = [&](auto cell) {
        std::string text;
        for (size_t c = 0; c < columns_.size(); ++c) {
            std::string v = cell(c);
            // Pads to the widest cell plus a gap of two: in a column 7 wide, "12" is filled up to
            // 9. No cell exceeds its column's width, so resize never cuts one.
            if (c + 1 < columns_.size()) v.resize(width[c] + 2, ' ');
            text += v;
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::fprintf(out_, "%s\n", text.c_str());
    };
    line([&](size_t c) { return columns_[c].name; });
    for (const auto &row : rows_) line([&](size_t c) { return row.cells[c].value_or(""); });
    rows_.clear();
    return flush();
}

}  // namespace host
