// dmacard_input_plugin, loaded with dlopen like the exporter loads it, over the
// emulated card of libsze2. The card's call log (SZE2_LOG) shows which device
// was opened and which masks were subscribed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_api/plugin_api.h"
#include "sze2/sze2.h"
#include "tools/packet_builder.h"

namespace fs = std::filesystem;
using pb::operator+;

namespace {

// The context as the plug-in lays it out: the card handle, then the interface id.
struct CardInputContext {
    // The tests cast the plug-in's opaque context to this struct, so the order and types of both
    // fields must match the plug-in's layout. Otherwise release() would close a wrong pointer.
    szedata *handle;
    int32_t if_id;
};

// The exported symbols the tests use. Each pointer stays null when the library did not load or
// does not export that name.
struct Plugin {
    void *lib = nullptr;
    const int32_t *type = nullptr;
    const PluginDescriptor *desc_object = nullptr;
    plugin_desc_fn desc = nullptr;
    plugin_input_init_fn init = nullptr;
    plugin_input_get_flow_fn get_flow = nullptr;
};

// Loads the library on the first call and hands the same object to every later caller. It is never
// unloaded, so the function pointers stay valid for the whole run.
const Plugin &plugin() {
    static Plugin p = [] {
        Plugin q;
        q.lib = dlopen(DMACARD_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        // Returning the empty struct leaves the failure to the callers, which assert on lib and
        // print dlerror().
        if (!q.lib) return q;
        q.type = static_cast<const int32_t *>(dlsym(q.lib, "plugin_type"));
        q.desc_object = static_cast<const PluginDescriptor *>(dlsym(q.lib, "dmacard_input_desc"));
        q.desc = reinterpret_cast<plugin_desc_fn>(dlsym(q.lib, "plugin_input_desc"));
        q.init = reinterpret_cast<plugin_input_init_fn>(dlsym(q.lib, "plugin_input_init"));
        q.get_flow = reinterpret_cast<plugin_input_get_flow_fn>(dlsym(q.lib, "plugin_input_get_flow"));
        return q;
    }();
    return p;
}

// A file that does not exist reads as an empty string, which is how a case sees that no card call
// was logged.
std::string slurp(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies the bytes out because a record is a plain byte array, with no promise that the offset is
// aligned for T.
template <typename T>
T load(const uint8_t *record, size_t offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// The plug-in and record_process_packet both write into arrays of this size, so it must not be
// smaller than the record they fill.
constexpr size_t kRecordSize = 256;
// Filler that makes a field nobody wrote stand out from one that was set to zero.
constexpr uint8_t kUntouched = 0xEE;

// Gives each test its own folder of emulated cards and its own call log, passed to the library
// through environment variables. Tests write packets with channel(), start the plug-in with
// init(), and then read records through get_flow. Contexts made on the way are closed in TearDown.
class DmacardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so the tests can call the
        // plug-in's functions without checking the library again.
        ASSERT_NE(plugin().lib, nullptr) << dlerror();
        std::string tmpl = (fs::temp_directory_path() / "dmacard-test-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, hence the writable string.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        log_ = root_ / "calls.log";
        setenv("SZE2_EMULATION_DIR", root_.c_str(), 1);
        setenv("SZE2_LOG", log_.c_str(), 1);
        // A failure switch inherited from the shell would make every init() fail.
        unsetenv("SZE2_FAIL_SUBSCRIBE");
        unsetenv("SZE2_FAIL_START");
        // Every card has a channel 0, so that any mask a case subscribes
        // (all of them hold bit 0) names a channel the card has.
        for (int card = 0; card < 10; ++card) {
            fs::create_directories(root_ / ("szedataII" + std::to_string(card)));
            channel(card, 0, {});
        }
    }
    void TearDown() override {
        // The cards are closed while their folder and environment still exist, since closing one
        // also writes to the log.
        for (void *c : contexts_) release(c);
        unsetenv("SZE2_EMULATION_DIR");
        unsetenv("SZE2_LOG");
        unsetenv("SZE2_FAIL_SUBSCRIBE");
        unsetenv("SZE2_FAIL_START");
        fs::remove_all(root_);
    }
    // The plug-in never frees a context; the tests do, to run clean under a leak checker.
    static void release(void *context) {
        // The handle lives inside the context, so it has to be closed before the memory is freed.
        szedata_close(static_cast<CardInputContext *>(context)->handle);
        std::free(context);
    }

    // What one start of the plug-in left behind: a context, null on failure, the exact stderr
    // text, and the card calls made during that start.
    struct Init {
        void *context;
        std::string err;
        std::string log;
    };
    // Runs the plug-in's init on a private copy of the parameters and collects its effects. The
    // context is queued for release, so callers must not free it.
    Init init(const char *params) {
        // Without this the log would still hold the calls of the previous case in the same test.
        fs::remove(log_);
        // The plug-in writes into its parameter string, so a literal cannot be passed directly.
        // The optional keeps a null pointer distinct from an empty string, and both are tested.
        std::optional<std::string> buffer;
        if (params) buffer = params;
        testing::internal::CaptureStderr();
        void *context = plugin().init(buffer ? buffer->data() : nullptr, nullptr, nullptr, 0);
        std::string err = testing::internal::GetCapturedStderr();
        if (context) contexts_.push_back(context);
        return {context, err, slurp(log_)};
    }
    // Writes the capture that stands for one channel of a card, in place of the empty one from
    // SetUp for channel 0. It must run before init() opens the card. A failed assertion leaves
    // only this helper, not the calling test.
    void channel(int card, unsigned n, const std::vector<pb::Packet> &packets) {
        ASSERT_TRUE(pb::write_pcap((root_ / ("szedataII" + std::to_string(card)) /
                                    ("channel" + std::to_string(n) + ".pcap"))
                                       .string(),
                                   packets, true));
    }

    fs::path root_, log_;
    // Contexts that TearDown still has to release. A test that calls the plug-in's init directly
    // must add its context here itself.
    std::vector<void *> contexts_;
};

// An IPv4/UDP frame the host takes, and one it declines (not IP).
pb::Bytes udp_frame(uint16_t port) {
    // The port parameter is the source port, which lets a test tell frames apart by FR_SRC_PORT;
    // the destination is always 53.
    return pb::eth(0x0800) + pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("198.51.100.2"), 17,
                                      pb::udp(port, 53, pb::filler(8)));
}
pb::Bytes declined_frame() { return pb::eth(0x88B5) + pb::filler(30); }

TEST(DmacardExports, TypeAndDescriptor) {
    ASSERT_NE(plugin().lib, nullptr) << dlerror();
    ASSERT_NE(plugin().type, nullptr);
    EXPECT_EQ(*plugin().type, 1);
    ASSERT_NE(plugin().desc_object, nullptr);
    // The function must return the exported object itself, so the addresses are compared and not
    // the contents.
    EXPECT_EQ(plugin().desc(), plugin().desc_object);
    const PluginDescriptor *d = plugin().desc();
    EXPECT_STREQ(d->name, "input-dmacard");
    EXPECT_STREQ(d->help,
                 "DMACARD input plugin\n"
                 "Parameters (delimited by ','):\n"
                 " if=value, virtual interfaces mask, default 255\n"
                 " card=value, COMBO card to use (0-9), default 0\n"
                 " id=value, common interface ID for all input interfaces, set automatically by "
                 "default");
    EXPECT_EQ(d->extension_size, 0u);
}

// A macro and not a constant, because the prefix is joined to the neighbouring string literals at
// compile time.
#define P "input-dmacard: "
const char *const kCardRange = P "Invalid card number specified (0-9 values enabled)\n";
const char *const kMaskRange = P "Invalid interface mask specified (1-255 values enabled)\n";

struct ParamCase {
    const char *params;
    bool ok;
    int card;      // device /dev/szedataII<card>, when ok
    uint32_t mask; // interface mask subscribed, when ok
    int32_t id;    // context's interface id, when ok
    // The whole of stderr, compared exactly. It can be non-empty for an accepted string too:
    // "card=7x" warns and goes on with card 7.
    const char *err;
};

// Failures stop at the failing field: nothing after it is examined and no card is opened.
const ParamCase kParamCases[] = {
    {nullptr, true, 0, 255, -1, ""},
    {"", true, 0, 255, -1, ""},
    {",,,", true, 0, 255, -1, ""},
    {"card=3,if=15,id=7", true, 3, 15, 7, ""},
    {",card=2,,if=1,", true, 2, 1, -1, ""},
    {"card=3,card=5", true, 5, 255, -1, ""},
    {"if=3,if=7,id=1,id=2", true, 0, 7, 2, ""},
    {"card=1, if=3", false, 0, 0, 0, P "unknown parameter ( if=3)\n"},
    {"Card=1", false, 0, 0, 0, P "unknown parameter (Card=1)\n"},
    {"card", false, 0, 0, 0, P "unknown parameter (card)\n"},
    {"bogus,card=12", false, 0, 0, 0, P "unknown parameter (bogus)\n"},
    {"card=7x", true, 7, 255, -1, P "WARNING - Invalid card number specified, using 7\n"},
    {"card= 4", true, 4, 255, -1, ""},
    {"card=12", false, 0, 0, 0, kCardRange},
    {"card=-1", false, 0, 0, 0, kCardRange},
    {"card=", false, 0, 0, 0, P "Invalid card number specified\n"},
    {"card=x", false, 0, 0, 0, P "Invalid card number specified\n"},
    {"card=12x", false, 0, 0, 0,
     P "WARNING - Invalid card number specified, using 12\n" P
       "Invalid card number specified (0-9 values enabled)\n"},
    {"if=15,card=12,id=abc", false, 0, 0, 0, kCardRange},
    {"if=0", false, 0, 0, 0, kMaskRange},
    {"if=256", false, 0, 0, 0, kMaskRange},
    {"if=4294967296", false, 0, 0, 0, kMaskRange},  // low 32 bits: 0
    {"if=1", true, 0, 1, -1, ""},
    {"if=255", true, 0, 255, -1, ""},
    {"if=", false, 0, 0, 0, P "Invalid interface mask specified\n"},
    {"if=3y", true, 0, 3, -1, P "WARNING - Invalid interface mask specified, using 3\n"},
    {"if=300z", false, 0, 0, 0,
     P "WARNING - Invalid interface mask specified, using 300\n" P
       "Invalid interface mask specified (1-255 values enabled)\n"},
    {"id=abc", false, 0, 0, 0, P "Invalid input interface ID specified\n"},
    {"id=", false, 0, 0, 0, P "Invalid input interface ID specified\n"},
    {"id=5z", true, 0, 255, 5, P "WARNING - Invalid input interface ID specified, using 5\n"},
    {"id=70000", true, 0, 255, 70000, ""},
    {"id=0", true, 0, 255, 0, ""},
    // Negative ids mean automatic; -1 and its 32-bit twin used to fail without a word.
    {"id=-1", true, 0, 255, -1, ""},
    {"id=4294967295", true, 0, 255, -1, ""},
    {"id=-3", true, 0, 255, -3, ""},
    {"id=7,id=-1", true, 0, 255, -1, ""},
};

// Each row starts the plug-in afresh and checks its messages, its card calls and the id it stored.
TEST_F(DmacardTest, ParameterStrings) {
    for (const ParamCase &c : kParamCases) {
        SCOPED_TRACE(c.params ? c.params : "(null)");
        Init r = init(c.params);
        EXPECT_EQ(r.err, c.err);
        // This must stop the test on a mismatch, because the context is dereferenced below.
        ASSERT_EQ(r.context != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.log, "");  // the card was not touched
            continue;
        }
        // The exact text also fixes the order of the calls. For "card=3,if=15,id=7" it is open
        // /dev/szedataII3, subscribe 15 0, start.
        EXPECT_EQ(r.log, "open /dev/szedataII" + std::to_string(c.card) + "\nsubscribe " +
                             std::to_string(c.mask) + " 0\nstart\n");
        auto *context = static_cast<CardInputContext *>(r.context);
        EXPECT_NE(context->handle, nullptr);
        // The id is kept at full width here, so 70000 stays 70000. It is narrowed to 16 bits only
        // in the record, as InterfaceIdRule shows.
        EXPECT_EQ(context->if_id, c.id);
    }
}

TEST_F(DmacardTest, ParameterStringIsSplitInPlace) {
    char params[] = "card=3,,if=15";
    void *context = plugin().init(params, nullptr, nullptr, 0);
    ASSERT_NE(context, nullptr);
    contexts_.push_back(context);
    // Each comma becomes a zero byte and nothing moves. sizeof covers all 14 bytes, including the
    // final zero.
    EXPECT_EQ(std::memcmp(params, "card=3\0\0if=15", sizeof params), 0);
}

// Follows two packets from different channels through get_flow, then reads once more when none is
// left.
TEST_F(DmacardTest, RecordsCarryTheCardTimeAndInterface) {
    const pb::Bytes a = udp_frame(1000), b = udp_frame(2000);
    // The earlier packet is on the higher channel, so the expected order below can only come from
    // the timestamps and not from the channel numbers.
    channel(0, 2, {{a, 1, 5, 0}});
    channel(0, 0, {{b, 2, 7, 0}});
    Init r = init(nullptr);
    ASSERT_NE(r.context, nullptr) << r.err;

    struct Want { const pb::Bytes *frame; uint64_t ns; uint16_t interface; };
    // The times are seconds and nanoseconds joined into nanoseconds: 1 s and 5 ns give 1000000005.
    // With no id parameter the interface is the channel number.
    for (Want w : {Want{&a, 1000000005, 2}, Want{&b, 2000000007, 0}}) {
        // Parsing the same frame directly gives the reference for both the return value and the
        // port.
        uint8_t expected_record[kRecordSize] = {};
        const uint64_t expected = record_process_packet(w.frame->data(),
                                                        uint32_t(w.frame->size()), expected_record);
        // A zero here would let the comparison below pass even if get_flow had found no packet.
        ASSERT_NE(expected, 0u);
        uint8_t record[kRecordSize];
        std::memset(record, kUntouched, sizeof record);
        EXPECT_EQ(plugin().get_flow(r.context, record), expected);
        EXPECT_EQ(load<uint64_t>(record, FR_TIME_FIRST), w.ns);
        EXPECT_EQ(load<uint64_t>(record, FR_TIME_LAST), w.ns);
        EXPECT_EQ(load<uint32_t>(record, FR_PACKETS), 1u);
        EXPECT_EQ(load<uint16_t>(record, FR_INTERFACE_ID), w.interface);
        // The host parsed the packet's own bytes into the record.
        EXPECT_EQ(load<uint16_t>(record, FR_SRC_PORT), load<uint16_t>(expected_record, FR_SRC_PORT));
    }

    // No packet ready: 0, and the record is not touched.
    uint8_t record[kRecordSize], before[kRecordSize];
    std::memset(record, kUntouched, sizeof record);
    std::memcpy(before, record, sizeof record);
    // A declined packet returns 0 as well; the unchanged record is what tells an idle card from
    // it.
    EXPECT_EQ(plugin().get_flow(r.context, record), 0u);
    EXPECT_EQ(std::memcmp(record, before, sizeof record), 0);
}

// A negative id selects the channel number, here 3. Any other id replaces it and keeps its low 16
// bits: 70000 - 65536 = 4464.
TEST_F(DmacardTest, InterfaceIdRule) {
    struct Case { const char *params; uint16_t interface; };
    const Case cases[] = {
        {"id=-1", 3}, {"", 3}, {"id=-200", 3}, {"id=5", 5}, {"id=0", 0}, {"id=70000", 4464},
        {"id=65535", 65535},
    };
    // One packet serves every case, because each init() opens the card anew and reads the channel
    // from its start.
    channel(0, 3, {{udp_frame(1), 1, 0, 0}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        Init r = init(c.params);
        ASSERT_NE(r.context, nullptr) << r.err;
        uint8_t record[kRecordSize] = {};
        EXPECT_NE(plugin().get_flow(r.context, record), 0u);
        EXPECT_EQ(load<uint16_t>(record, FR_INTERFACE_ID), c.interface);
    }
}

TEST_F(DmacardTest, DeclinedPacketStillStampsTheRecord) {
    channel(4, 6, {{declined_frame(), 7, 123, 0}});
    Init r = init("card=4");
    ASSERT_NE(r.context, nullptr) << r.err;
    uint8_t record[kRecordSize];
    std::memset(record, kUntouched, sizeof record);
    // The host's parser declines the frame, so the result is 0, yet time, packet count and
    // interface were already written. A caller must not take 0 to mean that the record is
    // unchanged.
    EXPECT_EQ(plugin().get_flow(r.context, record), 0u);
    EXPECT_EQ(load<uint64_t>(record, FR_TIME_FIRST), 7000000123u);
    EXPECT_EQ(load<uint64_t>(record, FR_TIME_LAST), 7000000123u);
    EXPECT_EQ(load<uint32_t>(record, FR_PACKETS), 1u);
    EXPECT_EQ(load<uint16_t>(record, FR_INTERFACE_ID), 6u);
}

// Mask 5 is binary 101, which selects channels 0 and 2, so the packet on channel 1 must not
// appear.
TEST_F(DmacardTest, InterfaceMaskReachesTheCard) {
    for (unsigned c : {0u, 1u, 2u}) channel(0, c, {{udp_frame(uint16_t(100 + c)), 1, c, 0}});
    Init r = init("if=5");
    ASSERT_NE(r.context, nullptr) << r.err;
    std::vector<uint16_t> seen;
    uint8_t record[kRecordSize] = {};
    // All three frames are ones the host takes, so a 0 here means that the channels are drained
    // and not that a packet was declined.
    while (plugin().get_flow(r.context, record) != 0)
        seen.push_back(load<uint16_t>(record, FR_INTERFACE_ID));
    EXPECT_EQ(seen, (std::vector<uint16_t>{0, 2}));
}

// A card that could never deliver a packet of the subscribed channels is
// not started (the emulated card says why), so the plug-in does not start
// either, rather than read nothing for ever.
TEST_F(DmacardTest, ACardThatCannotDeliverDoesNotStart) {
    // The packet starts at the IP header, to match the DLT_RAW link type of the file that replaces
    // card 1's channel 0.
    const pb::Bytes ip = pb::ipv4(pb::ip4("10.0.0.1"), pb::ip4("10.0.0.2"), 17, pb::udp(1, 2, {}));
    ASSERT_TRUE(pb::write_pcap((root_ / "szedataII1" / "channel0.pcap").string(), {{ip, 1, 0}}, true,
                               65535, DLT_RAW));
    // In the second case mask 6 asks for channels 1 and 2, while card 2 has only the channel 0
    // made by SetUp.
    struct Case {
        const char *params, *reason;
    } cases[] = {
        {"card=1,if=1", "channel0.pcap: link type RAW is not delivered, only EN10MB (Ethernet)"},
        {"card=2,if=6", "no subscribed channel has a file (mask 6)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        Init r = init(c.params);
        EXPECT_EQ(r.context, nullptr);
        // The library prints its reason first, and the plug-in then adds its own line.
        EXPECT_EQ(r.err, "sze2: " + std::string(c.reason) + "\n" P "szedata start failed\n");
        // Points just past "if=" inside the literal: in "card=1,if=1" it is found at 7, and 7 + 3
        // = 10 is the final "1". This works only while the mask is the last parameter.
        const std::string mask = c.params + std::string(c.params).find("if=") + 3;
        // Character 5 is the digit after "card=", so every case must begin with a one-digit card.
        // The closing line shows that the handle is released after a failed start.
        EXPECT_EQ(r.log, "open /dev/szedataII" + std::string(1, c.params[5]) + "\nsubscribe " + mask +
                             " 0\nstart failed: " + c.reason + "\nclose\n");
    }
}

// Makes each setup step fail in turn: open, subscribe, start. The log must end at the failing
// step, followed by a close only if the open had succeeded.
TEST_F(DmacardTest, CardFailures) {
    struct Case {
        const char *what;
        const char *params;
        const char *env;  // switch turned on, or null
        bool unset_dir;
        const char *err;
        const char *log;
    };
    const Case cases[] = {
        {"no emulation", nullptr, nullptr, true, P "szedata_open failed\n",
         "open /dev/szedataII0 failed: SZE2_EMULATION_DIR is not set\n"},
        {"no such card", "card=9", nullptr, false, P "szedata_open failed\n",
         "open /dev/szedataII9 failed: no device folder szedataII9\n"},
        // The plug-in closes a card it could not set up.
        {"subscribe", "if=3", "SZE2_FAIL_SUBSCRIBE", false, P "szedata subscribe failed\n",
         "open /dev/szedataII0\nsubscribe 3 0 failed: SZE2_FAIL_SUBSCRIBE is on\nclose\n"},
        {"start", "card=2", "SZE2_FAIL_START", false, P "szedata start failed\n",
         "open /dev/szedataII2\nsubscribe 255 0\nstart failed: SZE2_FAIL_START is on\nclose\n"},
    };
    // SetUp creates folders for all ten cards, so one has to be removed for the "no such card"
    // case.
    fs::remove_all(root_ / "szedataII9");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env) setenv(c.env, "1", 1);
        if (c.unset_dir) unsetenv("SZE2_EMULATION_DIR");
        Init r = init(c.params);
        // The switch and the folder variable are put back right after the call, before any check,
        // so that one case cannot affect the next.
        if (c.env) unsetenv(c.env);
        setenv("SZE2_EMULATION_DIR", root_.c_str(), 1);
        EXPECT_EQ(r.context, nullptr);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.log, c.log);
    }
}

}  // namespace
