/*
 * Resolves a plug-in name to a file by trying, folder by folder, each file name it may stand for.
 * The folder is the outer loop, so an earlier folder wins whichever spelling matches there. The
 * environment and the executable's location are read afresh on each lookup, and nothing is loaded
 * here.
 */
#include "host/cli/plugin_search.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef ZEMBRAT_PLUGIN_RELDIR
#define ZEMBRAT_PLUGIN_RELDIR "../lib/zembrat"
#endif

namespace host {

namespace {

namespace fs = std::filesystem;

struct ShortName {
    const char *name;
    const char *file;
};
constexpr ShortName kShortNames[] = {
    {"ip6tun", "zembrat-ip6tun.so"},
    {"capture", "capture_input_plugin.so"},
    {"dmacard", "dmacard_input_plugin.so"},
};

// The folder of the running executable, by the kernel's link: argv[0] may
// be a bare name found in PATH.
std::string executable_folder() {
    // With an error_code a failed read gives an empty string instead of an exception, and
    // plugin_folders() then leaves out both folders built from it.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::vector<std::string> file_names(const std::string &name) {
    // A short name stands for one file only: "capture" does not match a file called capture.so.
    for (const ShortName &s : kShortNames)
        if (name == s.name) return {s.file};
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) return {name};
    return {name + ".so", name};
}

}  // namespace

std::vector<std::string> plugin_folders() {
    std::vector<std::string> folders;
    if (const char *path = std::getenv("ZEMBRAT_PLUGIN_PATH")) {
        std::string list = path;
        // Empty parts are dropped: "/a::/b" gives /a and /b. After the last part start is size +
        // 1, which ends the loop.
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    const std::string self = executable_folder();
    if (!self.empty()) {
        folders.push_back(self);
        // Normalized as text, without touching the disk: /opt/bin with the default gives
        // /opt/lib/zembrat.
        folders.push_back((fs::path(self) / ZEMBRAT_PLUGIN_RELDIR).lexically_normal().string());
    }
    return folders;
}

bool find_plugin(const std::string &name_or_path, std::string &file, std::string &error) {
    if (name_or_path.find('/') != std::string::npos) {
        file = name_or_path;
        return true;
    }
    const std::vector<std::string> folders = plugin_folders();
    for (const std::string &folder : folders)
        for (const std::string &name : file_names(name_or_path)) {
            const fs::path candidate = fs::path(folder) / name;
            std::error_code ec;
            // A missing candidate only sets ec and the search goes on; links are followed, so a
            // link to a plug-in counts.
            if (fs::is_regular_file(candidate, ec)) {
                file = candidate.string();
                return true;
            }
        }
    error = "no plug-in \"" + name_or_path + "\" in";
    for (const std::string &folder : folders) error += " " + folder;
    if (folders.empty()) error += " any folder";
    error += " (names: ip6tun, capture, dmacard; ZEMBRAT_PLUGIN_PATH adds folders)";
    return false;
}

}  // namespace host
