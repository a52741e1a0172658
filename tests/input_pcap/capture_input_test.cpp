// capture_input_plugin through its C ABI, loaded with dlopen as the host
// loads it. This binary exports the host services and its own `sleep` and
// `raise`, which the plug-in binds to, so the end of a file is seen without
// waiting or signalling.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "host/services/flow_record.h"
#include "host/services/packet_parser.h"
#include "plugin_api/plugin_api.h"
#include "tests/bad_captures.h"
#include "tools/packet_builder.h"

using namespace pb;

namespace {
std::vector<std::string> g_calls;  // "sleep 5", "raise 3", in call order
}

extern "C" ZEMBRAT_EXPORT unsigned int sleep(unsigned int seconds) {
    g_calls.push_back("sleep " + std::to_string(seconds));
    return 0;
}

extern "C" ZEMBRAT_EXPORT int raise(int sig) noexcept {
    g_calls.push_back("raise " + std::to_string(sig));
    return 0;
}

// The host's optional notice of a capture file libpcap could not read to
// its end, which the plug-in binds to where the host has it.
extern "C" ZEMBRAT_EXPORT void zembrat_capture_incomplete(void) { g_calls.push_back("incomplete"); }

namespace {

struct Plugin {
    const int32_t *type = nullptr;
    const PluginDescriptor *desc_object = nullptr;
    plugin_desc_fn desc = nullptr;
    plugin_input_init_fn init = nullptr;
    plugin_input_get_flow_fn get_flow = nullptr;
};

Plugin load() {
    void *h = dlopen(CAPTURE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    Plugin p;
    if (h == nullptr) return p;
    p.type = static_cast<const int32_t *>(dlsym(h, "plugin_type"));
    p.desc_object = static_cast<const PluginDescriptor *>(dlsym(h, "pcap_input_desc"));
    p.desc = reinterpret_cast<plugin_desc_fn>(dlsym(h, "plugin_input_desc"));
    p.init = reinterpret_cast<plugin_input_init_fn>(dlsym(h, "plugin_input_init"));
    p.get_flow = reinterpret_cast<plugin_input_get_flow_fn>(dlsym(h, "plugin_input_get_flow"));
    return p;
}

// Runs init with a writable copy of `params` (or null), capturing stderr.
void *init_with(const Plugin &p, const char *params, std::string &err) {
    std::vector<char> copy;
    if (params) copy.assign(params, params + std::strlen(params) + 1);
    ::testing::internal::CaptureStderr();
    void *ctx = p.init(params ? copy.data() : nullptr, nullptr, nullptr, 0);
    err = ::testing::internal::GetCapturedStderr();
    return ctx;
}

std::string temp_path(const char *name) { return ::testing::TempDir() + name; }

class CaptureInput : public ::testing::Test {
protected:
    Plugin p = load();
    void SetUp() override {
        ASSERT_NE(p.init, nullptr);
        ASSERT_NE(p.get_flow, nullptr);
        g_calls.clear();
    }
};

TEST_F(CaptureInput, DescriptorAndType) {
    ASSERT_NE(p.type, nullptr);
    EXPECT_EQ(*p.type, 1);
    ASSERT_NE(p.desc, nullptr);
    const PluginDescriptor *d = p.desc();
    EXPECT_EQ(d, p.desc_object);
    EXPECT_STREQ(d->name, "input-pcap");
    EXPECT_STREQ(d->help,
                 "PCAP input plugin\nParameter (one of the following):\n"
                 " dev=name    name of the interface to monitor\n"
                 " file=path   path to the local file to read as input");
    EXPECT_EQ(d->extension_size, 0u);
}

TEST_F(CaptureInput, RejectedParameterStrings) {
    struct Case {
        const char *params;
        const char *message;
    };
    const Case cases[] = {
        {nullptr, "input-pcap: Missing input specification\n"},
        {"", "input-pcap: unknown parameter ()\n"},
        {"DEV=eth0", "input-pcap: unknown parameter (DEV=eth0)\n"},
        {"File=x.pcap", "input-pcap: unknown parameter (File=x.pcap)\n"},
        {"dev", "input-pcap: unknown parameter (dev)\n"},
        {" file=x", "input-pcap: unknown parameter ( file=x)\n"},
        {"pcap_file=x,id=3", "input-pcap: unknown parameter (pcap_file=x,id=3)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params ? c.params : "(null)");
        std::string err;
        EXPECT_EQ(init_with(p, c.params, err), nullptr);
        EXPECT_EQ(err, c.message);
    }
}

// The message carries libpcap's own reason for the name as given: the whole
// rest of the string, nothing split off at a comma.
TEST_F(CaptureInput, UnopenableSourcesGiveLibpcapsReason) {
    const std::string missing = temp_path("no-such-dir/none.pcap");
    const std::string device = "zt-none0,file=x";
    char errbuf[PCAP_ERRBUF_SIZE];
    ASSERT_EQ(pcap_open_offline(missing.c_str(), errbuf), nullptr);
    const std::string file_reason = errbuf;
    ASSERT_EQ(pcap_open_live(device.c_str(), 1500, 1, 0, errbuf), nullptr);
    const std::string live_reason = errbuf;

    std::string err;
    EXPECT_EQ(init_with(p, ("file=" + missing).c_str(), err), nullptr);
    EXPECT_EQ(err, "Unable to init pcap: " + file_reason + "\n");
    EXPECT_EQ(init_with(p, ("dev=" + device).c_str(), err), nullptr);
    EXPECT_EQ(err, "Unable to init pcap: " + live_reason + "\n");
    EXPECT_NE(live_reason.find(device), std::string::npos) << live_reason;
}

TEST_F(CaptureInput, ReadsAFileThenSignalsItsEnd) {
    const Bytes udp_frame = eth(0x0800) + ipv4(ip4("10.0.0.1"), ip4("10.0.0.2"), 17, udp(1000, 53, filler(6)));
    const Bytes arp_frame = eth(0x0806) + filler(28);
    // Captured up to the middle of the TCP header, 1000 bytes on the wire:
    // the host must be handed the captured length and decline it.
    Bytes cut_tcp = eth(0x0800) + ipv4(ip4("10.0.0.1"), ip4("10.0.0.2"), 6, tcp(1, 2, 0, filler(900)));
    cut_tcp.resize(14 + 20 + 10);
    const std::string path = temp_path("capture_input_test.pcap");
    ASSERT_TRUE(write_pcap(path, {{udp_frame, 1, 5}, {arp_frame, 7, 999999}, {cut_tcp, 8, 0, 1000}}));

    std::string err;
    void *ctx = init_with(p, ("file=" + path).c_str(), err);
    ASSERT_NE(ctx, nullptr) << err;
    EXPECT_EQ(err, "");

    uint8_t expect_record[host::kBaseSize] = {};
    const uint64_t expect_key =
        record_process_packet(udp_frame.data(), uint32_t(udp_frame.size()), expect_record);
    ASSERT_NE(expect_key, 0u);

    struct Read {
        uint64_t key;
        uint64_t ns;
        uint32_t length;
    };
    const Read reads[] = {
        {expect_key, 1000005000ull, uint32_t(udp_frame.size())},
        {0, 7999999000ull, uint32_t(arp_frame.size())},  // declined, still stamped
        {0, 8000000000ull, 14 + 20 + 10},
    };
    for (const auto &r : reads) {
        uint8_t record[host::kBaseSize] = {};
        EXPECT_EQ(p.get_flow(ctx, record), r.key);
        EXPECT_EQ(host::record_field<uint32_t>(record, FR_PACKETS), 1u);
        EXPECT_EQ(host::record_field<uint64_t>(record, FR_TIME_FIRST), r.ns);
        EXPECT_EQ(host::record_field<uint64_t>(record, FR_TIME_LAST), r.ns);
        EXPECT_EQ(host::last_packet_length(), r.length);
        if (r.key != 0) {
            // Everything but the stamps is the host's parse of the frame.
            EXPECT_EQ(0, std::memcmp(record + FR_INTERFACE_ID, expect_record + FR_INTERFACE_ID,
                                     host::kBaseSize - FR_INTERFACE_ID));
        }
    }
    EXPECT_TRUE(g_calls.empty());

    // End of file: wait, SIGQUIT, wait, 0, record untouched; and again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_calls.clear();
        uint8_t record[host::kBaseSize];
        std::memset(record, 0x5A, sizeof record);
        EXPECT_EQ(p.get_flow(ctx, record), 0u);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"sleep 5", "raise 3", "sleep 5"}));
        for (uint8_t b : record) ASSERT_EQ(b, 0x5A);
    }
}

// A foreign link type is refused at open with the init failure; a damaged
// file gives its good packets, libpcap's reason once (and the host's
// notice), then the end of the file.
TEST_F(CaptureInput, ForeignLinkTypesAndDamagedFiles) {
    for (const auto &c : bad_captures::cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path("capture_input_bad.pcap");
        ASSERT_TRUE(bad_captures::write(c, path));
        std::string err;
        void *ctx = init_with(p, ("file=" + path).c_str(), err);
        if (c.link != nullptr) {
            EXPECT_EQ(ctx, nullptr);
            EXPECT_EQ(err, "input-pcap: " + path + ": link type " + c.link + " is not read, only " +
                               bad_captures::kLinkTypesRead + "\n");
            continue;
        }
        ASSERT_NE(ctx, nullptr) << err;
        const bad_captures::Damage damage = bad_captures::read_to_damage(path);
        ASSERT_EQ(damage.packets, c.packets_before);
        ASSERT_NE(damage.reason, "");

        g_calls.clear();
        uint64_t packets = 0;
        ::testing::internal::CaptureStderr();
        for (;;) {
            uint8_t record[host::kBaseSize] = {};
            uint64_t key = p.get_flow(ctx, record);
            if (host::record_field<uint32_t>(record, FR_PACKETS) != 1) break;
            EXPECT_NE(key, 0u);
            ++packets;
        }
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(packets, c.packets_before);
        EXPECT_EQ(packets, damage.packets);
        EXPECT_EQ(err, "input-pcap: " + path + ": " + damage.said() + "\n");
        EXPECT_EQ(g_calls, (std::vector<std::string>{"incomplete", "sleep 5", "raise 3", "sleep 5"}));

        // Afterwards exactly the end of a file: no packet, no second report.
        g_calls.clear();
        uint8_t record[host::kBaseSize] = {};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(p.get_flow(ctx, record), 0u);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(host::record_field<uint32_t>(record, FR_PACKETS), 0u);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"sleep 5", "raise 3", "sleep 5"}));
    }
}

TEST_F(CaptureInput, ParameterStringIsNotModified) {
    const std::string path = temp_path("capture_input_keep.pcap");
    ASSERT_TRUE(write_pcap(path, {}));
    std::string params = "file=" + path;
    std::vector<char> copy(params.begin(), params.end());
    copy.push_back('\0');
    void *ctx = p.init(copy.data(), nullptr, nullptr, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::string(copy.data()), params);
}

}  // namespace
