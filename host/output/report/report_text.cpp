#include "host/output/report/report_text.h"

#include <cstdio>

namespace host::report {

std::string seconds_text(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000));
    return text;
}

std::string json_string(std::string_view text) {
    std::string q = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '/') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

std::string html_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // A path or parameter string that names a web address stays text,
        // not a reference: no "//" in the page's source.
        case '/': out += "&#47;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string csv_cell(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string q = "\"";
    for (char c : text) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

}  // namespace host::report
