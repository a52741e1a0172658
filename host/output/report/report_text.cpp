#include "host/output/report/report_text.h"

namespace host::report {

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

}  // namespace host::report
