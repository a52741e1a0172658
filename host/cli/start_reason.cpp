#include "host/cli/start_reason.h"

#include <pcap/pcap.h>

#include <cstring>

#include "readers/pcap/pcap_reader.h"

namespace host {

namespace {

// The source the tunnel plug-in's parameters select, found as the plug-in
// finds it: a key runs to the next '=', its value to the next ',' (runs of
// either are skipped before one), and each input key replaces the one
// before, so the last one given is the one it tried to open. (A bad id or
// card number also stops it, with its own message; the file or interface
// is then asked about all the same.)
struct Source {
    enum { none, file, interface } kind = none;
    std::string name;
};

Source tunnel_source(const std::string &params) {
    Source source;
    std::string text = params;
    char *rest = nullptr;
    for (char *key = strtok_r(text.data(), "=", &rest); key != nullptr; key = strtok_r(nullptr, "=", &rest)) {
        // A key without a value or an unknown key stopped the plug-in
        // before it opened anything, and it said so itself.
        const char *value = strtok_r(nullptr, ",", &rest);
        if (value == nullptr) return {};
        if (std::strcmp(key, "pcap_file") == 0) source = {Source::file, value};
        else if (std::strcmp(key, "pcap_if") == 0) source = {Source::interface, value};
        else if (std::strcmp(key, "dmacard") == 0) source = {};
        else if (std::strcmp(key, "id") != 0 && std::strcmp(key, "card") != 0) return {};
    }
    return source;
}

std::string file_reason(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *handle = pcap_open_offline(path.c_str(), error);
    if (handle != nullptr) {
        pcap_close(handle);
        return "";
    }
    // libpcap names the file in some of its reasons ("x: No such file or
    // directory") and not in others ("unknown file format").
    const std::string text = error;
    if (text.compare(0, path.size() + 2, path + ": ") == 0) return text;
    return path + ": " + text;
}

std::string interface_reason(const std::string &device) {
    // The snapshot length the tunnel plug-in asks for; whether the
    // interface opens does not depend on it.
    constexpr int kSnapshotLength = 1500;
    char error[PCAP_ERRBUF_SIZE] = "";
    if (zembrat::pcap_reader::live_opens(device.c_str(), kSnapshotLength, error)) return "";
    return error;
}

}  // namespace

std::string input_start_reason(const char *plugin, const std::string &params) {
    if (plugin == nullptr || std::strcmp(plugin, "input-ip6tun") != 0) return "";
    const Source source = tunnel_source(params);
    if (source.name.empty()) return "";
    return source.kind == Source::file ? file_reason(source.name) : interface_reason(source.name);
}

}  // namespace host
