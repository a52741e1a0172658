// The chart library a report page inlines: Debian's libjs-chart.js, found
// at build time (CMake's find step) or at run time, read when the report is
// opened. The page must make no request and name no web address, so the
// library's banner comments ("/*! ... */", which carry its name, version,
// licence and project address) are kept with the scheme of each address
// removed ("www.chartjs.org"); a library with a web address anywhere else,
// or with text that would end the <script> element, is not inlined, and
// the page is written without charts.
#pragma once

#include <string>
#include <vector>

namespace host::report {

struct ChartLibrary {
    std::string path;     // the file inlined
    std::string version;  // from its banner, "" when it has none
    std::string licence;  // "MIT", from its banner
    std::string script;   // the text to inline; empty when there is none
    std::string missing;  // why there is none
    bool available() const { return !script.empty(); }
};

// Where to look, in order: the file named by $ZEMBRAT_CHART_JS alone when
// it is set (empty: no library); else the file the build found, then
// Debian's places for the UMD build of Chart.js 4 and 3.
std::vector<std::string> chart_library_candidates();

// The first candidate that can be inlined; `missing` says why none could.
ChartLibrary load_chart_library(const std::vector<std::string> &candidates);

// `text` made fit for inlining (the banners' schemes removed); false, with
// `why`, when it cannot be inlined as it is.
bool prepare_chart_library(std::string text, std::string &script, std::string &why);

}  // namespace host::report
