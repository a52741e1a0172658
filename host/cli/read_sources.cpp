/*
 * Turns the short-form arguments into input plug-in parameter strings in two steps. First each
 * argument becomes one or more file names, with a folder replaced by the captures directly inside
 * it. Then each file name, or the single interface, gets the key that the loaded plug-in
 * understands. Both steps append to the caller's vector and stop at the first failure with a
 * reason in `error`, so after a false return the vector may hold entries from earlier arguments.
 */
#include "host/cli/read_sources.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace host {

namespace {

namespace fs = std::filesystem;

// The first four bytes of the formats libpcap reads: pcap (microsecond and
// nanosecond, either byte order) and pcapng's section header block.
bool looks_like_capture(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char b[4] = {};
    if (!in.read(reinterpret_cast<char *>(b), 4)) return false;
    // Built by shifts, first byte highest, so the result doesn't depend on the host's byte order:
    // a file starting d4 c3 b2 a1 gives 0xd4c3b2a1.
    const uint32_t magic = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    for (uint32_t m : {0xa1b2c3d4u, 0xd4c3b2a1u, 0xa1b23c4du, 0x4d3cb2a1u, 0x0a0d0d0au})
        if (magic == m) return true;
    return false;
}

// Names are gathered and sorted before any reaches `files`, so a folder that fails adds nothing.
// Subfolders are not entered.
bool expand_folder(const fs::path &folder, std::vector<std::string> &files, std::string &error) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Kept apart from `ec`, which ends the loop: an entry whose type can't be read is passed
        // over and the listing goes on.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        if (!looks_like_capture(it->path())) {
            std::fprintf(stderr, "zembrat-host: %s: not a capture file, skipped\n", it->path().c_str());
            continue;
        }
        names.push_back(name);
    }
    if (ec) {
        error = folder.string() + ": " + ec.message();
        return false;
    }
    if (names.empty()) {
        error = folder.string() + ": no capture files in this folder";
        return false;
    }
    // Directory iteration has no defined order, and the files are read in the order given here.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string &name : names) files.push_back((folder / name).string());
    return true;
}

}  // namespace

bool expand_read_arguments(const std::vector<std::string> &arguments, std::vector<std::string> &files,
                           std::string &error) {
    for (const std::string &argument : arguments) {
        // With an error code, a path that doesn't exist counts as no folder instead of throwing.
        std::error_code ec;
        if (argument != "-" && fs::is_directory(argument, ec)) {
            if (!expand_folder(argument, files, error)) return false;
        } else {
            // Anything else goes to the plug-in as given: a file that does
            // not open is the plug-in's to refuse, and the host's to explain.
            files.push_back(argument);
        }
    }
    return true;
}

bool short_form_params(const char *plugin, const std::vector<std::string> &files,
                       const std::optional<std::string> &interface, std::vector<std::string> &params,
                       std::string &error) {
    // A std::string must not be built from null; an unnamed plug-in ends in the error below.
    const std::string name = plugin ? plugin : "";
    const bool tunnel = name == "input-ip6tun", capture = name == "input-pcap";
    if (!tunnel && !capture) {
        error = "-r, -i and file arguments need the tunnel or the capture plug-in; " +
                (name.empty() ? std::string("this one") : name) + " takes --input-params";
        return false;
    }
    auto add = [&](const std::string &value, const char *tunnel_key, const char *capture_key) {
        if (value.empty()) {
            error = interface ? "-i needs an interface name" : "-r needs a file name";
            return false;
        }
        // The tunnel plug-in splits its parameters at commas and has no
        // quoting; the capture plug-in takes the rest of its string whole.
        if (tunnel && value.find(',') != std::string::npos) {
            error = value + ": the tunnel plug-in cannot be given a name with a ','";
            return false;
        }
        params.push_back((tunnel ? tunnel_key : capture_key) + value);
        return true;
    };
    // An interface takes precedence and `files` is then ignored: eth0 gives the one string
    // "pcap_if=eth0" or "dev=eth0".
    if (interface) return add(*interface, "pcap_if=", "dev=");
    for (const std::string &file : files)
        if (!add(file, "pcap_file=", "file=")) return false;
    return true;
}

}  // namespace host
