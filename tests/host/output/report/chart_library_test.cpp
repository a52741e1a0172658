// The chart library a report inlines: its banners keep their text but lose
// the scheme of their web addresses; a library that would name a web
// address elsewhere, or end the page's <script> element, is refused, and
// the next candidate is taken.
#include <gtest/gtest.h>

#include <fstream>

#include "host/output/report/chart_library.h"
#include "tests/tool_fixture.h"

namespace {

using host::report::ChartLibrary;
using host::report::load_chart_library;
using host::report::prepare_chart_library;

// A made-up library banner, put before small scripts to drive prepare_chart_library() on strings
// and load_chart_library() on files. The loading test also expects the version and licence to be
// read from this text, so its "v9.8.7" and "MIT" must agree with the values checked there.
constexpr const char *kBanner =
    "/*!\n * Chart.js v9.8.7\n * https://www.chartjs.org\n * (c) 2022 Chart.js Contributors\n"
    " * Released under the MIT License\n */\n";

TEST(ChartLibrary, BannersLoseTheSchemeOfTheirAddresses) {
    const std::string code = "!function(){var a=\"x\"}();";
    // A second banner in the middle of the code, with its scheme in capitals, shows that neither
    // position nor letter case matters.
    const std::string second = "/*! @kurkle/color v0.2.1\n * HTTPS://github.com/kurkle/color#readme */";
    std::string script, why;
    ASSERT_TRUE(prepare_chart_library(kBanner + code + second + code, script, why)) << why;
    EXPECT_EQ(script.find("://"), std::string::npos) << script;
    EXPECT_NE(script.find(" * www.chartjs.org\n"), std::string::npos) << script;
    EXPECT_NE(script.find(" * github.com/kurkle/color#readme */"), std::string::npos) << script;
    // The code is untouched.
    EXPECT_EQ(script.substr(script.size() - code.size()), code);
    // Together with the check before it, this covers both copies of the code: one between the
    // banners and one at the end.
    EXPECT_NE(script.find("*/\n" + code + "/*!"), std::string::npos);
}

TEST(ChartLibrary, WhatCannotBeInlinedIsRefused) {
    // The line comment is refused where a banner would be rewritten. "</SCRIPT>" ends the element
    // in any letter case, and "<!--" can change how an HTML parser finds that end. White space
    // alone counts as empty.
    const std::pair<std::string, const char *> cases[] = {
        {kBanner + std::string("var u='http://example.org/';"), "web address"},
        {kBanner + std::string("// see HTTPS://example.org\nvar a;"), "web address"},
        {kBanner + std::string("var s='</SCRIPT>';"), "<script>"},
        {kBanner + std::string("var s='<!--';"), "<script>"},
        {" \n", "empty"},
    };
    for (const auto &[code, why_part] : cases) {
        std::string script, why;
        EXPECT_FALSE(prepare_chart_library(code, script, why)) << code;
        EXPECT_NE(why.find(why_part), std::string::npos) << code << ": " << why;
        EXPECT_TRUE(script.empty());
    }
}

TEST(ChartLibrary, TheFirstCandidateThatInlinesIsTaken) {
    tool_test::TempDir dir;
    const std::string bad = (dir.path / "bad.js").string(), good = (dir.path / "good.js").string();
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the library is loaded.
    std::ofstream(bad) << kBanner << "var u='http://example.org/';";
    std::ofstream(good) << kBanner << "var Chart=1;";
    const std::string absent = (dir.path / "absent.js").string();

    // The order is the point: a missing file and then a refused one must both be passed over to
    // reach the good one.
    ChartLibrary lib = load_chart_library({absent, bad, good});
    ASSERT_TRUE(lib.available()) << lib.missing;
    EXPECT_EQ(lib.path, good);
    EXPECT_EQ(lib.version, "9.8.7");
    EXPECT_EQ(lib.licence, "MIT");

    // With no candidate left, the reason for each one is kept in the same message, next to its
    // path.
    ChartLibrary none = load_chart_library({absent, bad});
    EXPECT_FALSE(none.available());
    EXPECT_NE(none.missing.find(absent + ": not found"), std::string::npos) << none.missing;
    EXPECT_NE(none.missing.find(bad + ": it holds a web address"), std::string::npos) << none.missing;
}

// Debian's own file, when installed: inlined whole, only the schemes of its
// banners gone.
TEST(ChartLibrary, DebiansChartJsInlines) {
    ChartLibrary lib = load_chart_library(host::report::chart_library_candidates());
    if (!lib.available()) GTEST_SKIP() << "no Chart.js (libjs-chart.js): " << lib.missing;
    const std::string original = tool_test::read_file(lib.path);
    EXPECT_FALSE(lib.version.empty());
    size_t schemes = 0;
    // Stepping by one from each match makes the next search start past it; otherwise the loop
    // would find the same place for ever.
    for (size_t at = 0; (at = original.find("://", at)) != std::string::npos; ++at) ++schemes;
    EXPECT_GT(schemes, 0u);
    EXPECT_LT(lib.script.size(), original.size());
    EXPECT_GE(lib.script.size(), original.size() - schemes * std::string("https://").size());
}

}  // namespace
