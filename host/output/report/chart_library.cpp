/*
 * Finds a chart library on disk and makes its text fit to stand inside a page's script element.
 * The candidate list goes to the loader, which reads the files in order and hands each text to the
 * preparing step; the first one accepted fills the result and ends the search. A candidate that is
 * refused or cannot be opened only adds its reason to a list, which becomes the missing text when
 * no candidate is left.
 */
#include "host/output/report/chart_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace host::report {

namespace {

// Debian's files: chart.umd.js is Chart.js 4's minified UMD build,
// chart.min.js Chart.js 3's.
const char *const kDebianPlaces[] = {
    "/usr/share/javascript/chart.js/chart.umd.min.js",
    "/usr/share/javascript/chart.js/chart.umd.js",
    "/usr/share/javascript/chart.js/chart.min.js",
};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so each byte is taken as unsigned
    // char; bytes above 127 are negative where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Removes "http://" and "https://", in any case, from s[from, to); returns the new `to`.
size_t drop_schemes(std::string &s, size_t from, size_t to) {
    for (const char *scheme : {"https://", "http://"}) {
        const std::string_view sv(scheme);
        for (size_t at = from; at + sv.size() <= to;) {
            if (lower(s.substr(at, sv.size())) == sv) {
                s.erase(at, sv.size());
                to -= sv.size();
            } else {
                ++at;
            }
        }
    }
    return to;
}

}  // namespace

std::vector<std::string> chart_library_candidates() {
    if (const char *named = std::getenv("ZEMBRAT_CHART_JS")) return {named};
    std::vector<std::string> out;
#ifdef ZEMBRAT_CHART_JS_BUILD
    out.emplace_back(ZEMBRAT_CHART_JS_BUILD);
#endif
    for (const char *p : kDebianPlaces)
        if (std::find(out.begin(), out.end(), p) == out.end()) out.emplace_back(p);
    return out;
}

bool prepare_chart_library(std::string text, std::string &script, std::string &why) {
    for (size_t at = 0; (at = text.find("/*!", at)) != std::string::npos;) {
        size_t end = text.find("*/", at + 3);
        // An unclosed banner is left as it is, so an address in it meets the check below and the
        // text is refused.
        if (end == std::string::npos) break;
        end = drop_schemes(text, at, end);
        at = end + 2;
    }
    const std::string l = lower(text);
    if (l.find("http://") != std::string::npos || l.find("https://") != std::string::npos) {
        why = "it holds a web address outside its banner comments";
        return false;
    }
    // Inside a <script> element the text ends at "</script" and "<!--"
    // changes how the rest is read.
    if (l.find("</script") != std::string::npos || l.find("<!--") != std::string::npos) {
        why = "it holds text that would end the page's <script> element";
        return false;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        why = "it is empty";
        return false;
    }
    script = std::move(text);
    return true;
}

ChartLibrary load_chart_library(const std::vector<std::string> &candidates) {
    ChartLibrary lib;
    std::string tried;
    for (const auto &path : candidates) {
        if (path.empty()) continue;
        std::ifstream in(path, std::ios::binary);
        std::string why;
        if (!in) {
            why = "not found";
        } else {
            std::stringstream text;
            text << in.rdbuf();
            std::string script;
            if (prepare_chart_library(text.str(), script, why)) {
                lib.path = path;
                lib.script = std::move(script);
                std::smatch m;
                // A named string, because the match holds iterators into it and m[1] is read while
                // it still lives.
                const std::string head = lib.script.substr(0, 2048);
                if (std::regex_search(head, m, std::regex(R"(Chart\.js v([0-9][0-9A-Za-z.+-]*))")))
                    lib.version = m[1];
                if (std::regex_search(head, m, std::regex(R"(Released under the ([A-Za-z0-9.+-]+) License)")))
                    lib.licence = m[1];
                return lib;
            }
        }
        tried += (tried.empty() ? "" : "; ") + path + ": " + why;
    }
    lib.missing = tried.empty() ? "no chart library was named" : tried;
    return lib;
}

}  // namespace host::report
