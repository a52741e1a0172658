// Shared pieces of the tunnel-input tests: a temporary folder (also the
// emulated card's /dev), the host record layout of the stand-in host, an
// init helper that keeps the registry and the stderr text, and the recorder
// of the binary's own sleep and raise.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/services/field_registry.h"
#include "host/services/flow_record.h"
#include "ip6tun/fields/field_getters.h"
#include "ip6tun/input_state.h"
#include "ip6tun/sources/sources.h"
#include "ip6tun/tunnel_record.h"
#include "tools/packet_builder.h"

namespace input_test {

namespace fs = std::filesystem;
using pb::operator+;

// Calls of sleep and raise made through the binary's stand-ins, in order.
std::vector<std::string> &os_calls();

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ip6tun-input-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A record as the stand-in host lays it out: its fields, the MAC area at 88,
// the tunnel block at 104.
inline constexpr int32_t kTunnelOffset = int32_t(host::kBaseSize);
struct alignas(8) Record {
    uint8_t bytes[host::kBaseSize + sizeof(TunnelRecord) + 8] = {};
    TunnelRecord &tunnel() { return *reinterpret_cast<TunnelRecord *>(bytes + kTunnelOffset); }
    template <typename T>
    T get(size_t offset) const {
        T v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
};

struct InitResult {
    TunnelInputContext *context = nullptr;       // the result of init
    TunnelInputContext *registered = nullptr;    // the context the fields were registered with
    std::string error;                           // what init wrote to stderr
    host::FieldRegistry registry;
};

// Runs plugin_input_init on a writable copy of `params` (kept in `buffer`).
inline InitResult run_init(const char *params, int32_t offset, std::vector<char> *buffer = nullptr) {
    std::vector<char> local;
    std::vector<char> &text = buffer ? *buffer : local;
    text.clear();
    if (params) text.assign(params, params + std::strlen(params) + 1);
    InitResult r;
    testing::internal::CaptureStderr();
    r.context = static_cast<TunnelInputContext *>(
        plugin_input_init(params ? text.data() : nullptr, &r.registry, nullptr, offset));
    r.error = testing::internal::GetCapturedStderr();
    if (!r.registry.fields.empty())
        r.registered = static_cast<TunnelInputContext *>(r.registry.fields[0].context);
    return r;
}

// A capture file of the given frames, one second apart.
inline void write_frames(const std::string &path, const std::vector<pb::Bytes> &frames,
                         int link_type = 1 /* DLT_EN10MB */) {
    std::vector<pb::Packet> packets;
    for (size_t i = 0; i < frames.size(); ++i) packets.push_back({frames[i], 10 + i, 250000, 0});
    ASSERT_TRUE(pb::write_pcap(path, packets, false, 65535, link_type));
}

}  // namespace input_test
