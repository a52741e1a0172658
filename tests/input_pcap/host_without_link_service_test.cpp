// capture_input_plugin loaded into a host whose parser reads Ethernet alone
// and that has no service to be told a link type: this binary exports a
// record_process_packet of its own and nothing else of the host's. Linux
// cooked captures are then refused as every foreign link type is, and
// Ethernet ones are read as before.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin_api/plugin_api.h"
#include "tools/packet_builder.h"

namespace {
uint32_t g_parsed_length = 0;  // the latest frame handed to the parser
}

// Takes every frame; the flow is its length, moved past the no-flow values.
extern "C" ZEMBRAT_EXPORT uint64_t record_process_packet(const uint8_t *, uint32_t length, void *) {
    g_parsed_length = length;
    return 2 + length;
}

namespace {

using pb::operator+;

TEST(HostWithoutLinkService, CookedCapturesRefusedEthernetRead) {
    ASSERT_EQ(dlsym(RTLD_DEFAULT, RECORD_LINK_TYPE_SERVICE), nullptr) << "this host must not have the service";
    void *h = dlopen(CAPTURE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto init = reinterpret_cast<plugin_input_init_fn>(dlsym(h, "plugin_input_init"));
    auto get_flow = reinterpret_cast<plugin_input_get_flow_fn>(dlsym(h, "plugin_input_get_flow"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(get_flow, nullptr);

    const pb::Bytes frame =
        pb::eth(0x0800) + pb::ipv4(pb::ip4("10.0.0.1"), pb::ip4("10.0.0.2"), 17, pb::udp(1, 2, pb::filler(4)));
    struct Case {
        const char *name;
        int link_type;
        pb::Bytes bytes;
        const char *refused_as;  // null: read
    };
    const Case cases[] = {
        {"Ethernet", DLT_EN10MB, frame, nullptr},
        {"Linux cooked v1", DLT_LINUX_SLL, pb::cooked_from_ethernet(frame, 1), "LINUX_SLL (Linux cooked v1)"},
        {"Linux cooked v2", DLT_LINUX_SLL2, pb::cooked_from_ethernet(frame, 2), "LINUX_SLL2 (Linux cooked v2)"},
        {"raw IP", DLT_RAW, pb::Bytes(frame.begin() + 14, frame.end()), "RAW (Raw IP)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "no-link-service.pcap";
        ASSERT_TRUE(pb::write_pcap(path, {{c.bytes, 1, 0}}, false, 65535, c.link_type));
        std::string params = "file=" + path;
        ::testing::internal::CaptureStderr();
        void *context = init(params.data(), nullptr, nullptr, 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.refused_as != nullptr) {
            EXPECT_EQ(context, nullptr);
            EXPECT_EQ(err, "input-pcap: " + path + ": link type " + c.refused_as +
                               " is not read, only EN10MB (Ethernet)\n");
            continue;
        }
        ASSERT_NE(context, nullptr) << err;
        EXPECT_EQ(err, "");
        std::vector<uint8_t> record(256, 0);
        EXPECT_EQ(get_flow(context, record.data()), 2 + frame.size());
        EXPECT_EQ(g_parsed_length, frame.size());
    }
}

}  // namespace
