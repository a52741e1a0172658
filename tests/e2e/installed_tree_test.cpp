// The installed tree: `cmake --install` into a fresh folder, then the host
// from there, with nothing of the build tree on its way: it finds the
// plug-ins by name in its own plug-in folder, and they find libsze2 beside
// them.
#include <gtest/gtest.h>

#include "tests/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Ran;
using tool_test::run_program;

TEST(InstalledTree, RunsFromWhereItIsInstalled) {
    tool_test::TempDir prefix, work;
    const Ran install = run_program({ZEMBRAT_CMAKE, "--install", ZEMBRAT_BUILD_DIR, "--prefix", prefix.path.string()},
                                    work.path);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path plugins = prefix.path / ZEMBRAT_PLUGIN_DIR;
    for (const fs::path &file : {prefix.path / "bin" / "zembrat-host", plugins / "zembrat-ip6tun.so",
                                 plugins / "capture_input_plugin.so", plugins / "dmacard_input_plugin.so",
                                 plugins / "libsze2.so", prefix.path / "share" / "doc" / "zembrat" / "README.md"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    const std::string installed = (prefix.path / "bin" / "zembrat-host").string();
    unsetenv("ZEMBRAT_PLUGIN_PATH");
    unsetenv("LD_LIBRARY_PATH");

    // The demo as the README's first command gives it, against the long
    // form in the build tree; the capture plug-in by name against its path.
    const std::string demo = ZEMBRAT_DEMO_SAMPLE;
    struct Case {
        std::vector<std::string> args, reference;
    } cases[] = {
        {{installed, "-r", demo}, {ZEMBRAT_HOST, "--input", ZEMBRAT_IP6TUN, "--input-params", "pcap_file=" + demo}},
        {{installed, "--input", "capture", "--input-params", "file=" + demo, "--format", "csv"},
         {ZEMBRAT_HOST, "--input", ZEMBRAT_CAPTURE_PLUGIN, "--input-params", "file=" + demo, "--format", "csv"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Ran ran = run_program(c.args, work.path), want = run_program(c.reference, work.path);
        ASSERT_EQ(want.status, 0) << want.err;
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_GT(want.out.size(), 1000u);
        EXPECT_EQ(ran.out, want.out);
    }

    // The card plug-in loads only when libsze2 is found through its RPATH.
    fs::create_directories(work.path / "card" / "szedataII0");
    fs::copy_file(demo, work.path / "card" / "szedataII0" / "channel0.pcap");
    setenv("SZE2_EMULATION_DIR", (work.path / "card").c_str(), 1);
    const Ran card = run_program({installed, "--input", "dmacard", "--input-params", "if=1", "-c", "46", "--format", "none"},
                                 work.path);
    unsetenv("SZE2_EMULATION_DIR");
    EXPECT_EQ(card.status, 0) << card.err;
    EXPECT_NE(card.err.find("packets read: 46,"), std::string::npos) << card.err;

    const Ran version = run_program({installed, "--version"}, work.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find(fs::weakly_canonical(plugins).string()), std::string::npos) << version.out;
}

}  // namespace
