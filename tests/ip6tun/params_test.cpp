// plugin_input_init: the parameter string, split in place, with its messages,
// the chosen source, the device path and the interface id.
#include <pcap/pcap.h>

#include <string>

#include "input_fixture.h"

namespace input_test {
namespace {

enum class Source { None, Uni, Live, File, Card };

// Which read and close operations a context holds.
Source source_of(const TunnelInputContext *c) {
    if (c->get_packet == nullptr) return c->shutdown == ip6tun_shutdown_uni ? Source::Uni : Source::None;
    if (c->get_packet == ip6tun_get_packet_pcap_if && c->shutdown == ip6tun_shutdown_pcap_if)
        return Source::Live;
    if (c->get_packet == ip6tun_get_packet_pcap_file && c->shutdown == ip6tun_shutdown_uni)
        return Source::File;
    if (c->get_packet == ip6tun_get_packet_dmacard && c->shutdown == ip6tun_shutdown_dmacard)
        return Source::Card;
    return Source::None;
}

const char *const kDefaultPath = "/dev/szedataII0";
const std::string kNoInput = "IP6TUN: You must select an input\n";
const std::string kBadId = "IP6TUN: id number must be a valid number!\n";

struct Case {
    const char *params;  // "{dir}" stands for the temporary folder; null: no string
    bool ok;
    std::string error;   // exactly what init writes to stderr
    Source source;       // operations in the context, success or not
    std::string device_path = kDefaultPath;
    int64_t interface_id = 0;
    const char *split = nullptr;  // the buffer afterwards, zeros shown as '|'
    bool live = false;            // needs a live interface ("lo") that can be opened
};

const std::string kLongCard(2100, '1');

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {nullptr, false, "Parameters: \n", Source::None},
        {"", false, kNoInput, Source::Uni},
        {"===", false, kNoInput, Source::Uni},
        {"id=3", false, kNoInput, Source::Uni, kDefaultPath, 3},
        {"pcap_if", false, kNoInput, Source::Uni},
        // No input beats a missing value.
        {"id=3,pcap_if", false, kNoInput, Source::Uni, kDefaultPath, 3},
        {"pcap_file={dir}/cap.pcap,id", false, "IP6TUN: Parameter 'id' requires value\n",
         Source::File, kDefaultPath, 0, "pcap_file|{dir}/cap.pcap|id|"},
        {"pcap_file={dir}/cap.pcap,id=", false, "IP6TUN: Parameter 'id' requires value\n",
         Source::File, kDefaultPath, 0, "pcap_file|{dir}/cap.pcap|id||"},
        {"pcap_file={dir}/cap.pcap,id=4x", false, kBadId, Source::File},
        {"pcap_file={dir}/cap.pcap,id=7 ", false, kBadId, Source::File},
        {"pcap_file={dir}/cap.pcap,id=+", false, kBadId, Source::File},
        {"pcap_file={dir}/cap.pcap,id=0x10", false, kBadId, Source::File},
        // Outside the signed 64-bit range: refused, not clamped.
        {"pcap_file={dir}/cap.pcap,id=9223372036854775808", false, kBadId, Source::File},
        {"pcap_file={dir}/cap.pcap,id= 7", true, "", Source::File, kDefaultPath, 7},
        {"pcap_file={dir}/cap.pcap,id=-9223372036854775808", true, "", Source::File, kDefaultPath,
         INT64_MIN},
        {"pcap_file={dir}/cap.pcap,id=+70000", true, "", Source::File, kDefaultPath, 70000},
        // The first failing key ends the parse: id=x is never looked at nor split.
        {"pcap_file={dir}/cap.pcap,speed=1,id=x", false, "IP6TUN: Unknown parameter 'speed'\n",
         Source::File, kDefaultPath, 0, "pcap_file|{dir}/cap.pcap|speed|1|id=x|"},
        {"PCAP_IF=eth0", false, "IP6TUN: Unknown parameter 'PCAP_IF'\n", Source::Uni,
         kDefaultPath, 0, "PCAP_IF|eth0|"},
        // A key is searched with "=" alone: the second comma belongs to it.
        {"pcap_file={dir}/cap.pcap,,id=2", false, "IP6TUN: Unknown parameter ',id'\n",
         Source::File},
        // Runs of "=" before a key and of "," before a value are skipped; a value keeps its "=".
        {"==pcap_file=,,{dir}/a=b.pcap", true, "", Source::File, kDefaultPath, 0,
         "==pcap_file|,,{dir}/a=b.pcap|"},
        {"pcap_file={dir}/missing.pcap", false, "", Source::File},
        {"pcap_if=no-such-interface0", false, "", Source::Live},
        {"dmacard=3,card=2", true, "", Source::Card, "/dev/szedataII2", -1},
        {"card=12,dmacard=3", true, "", Source::Card, "/dev/szedataII12", -1},
        {"dmacard=3,card=1,card=5", true, "", Source::Card, "/dev/szedataII5", -1},
        {"dmacard=3,card=12,card=4", true, "", Source::Card, "/dev/szedataII14", -1},
        {"id=5,dmacard=1", true, "", Source::Card, kDefaultPath, -1},
        {"dmacard=1,id=5", true, "", Source::Card, kDefaultPath, 5},
        {"dmacard=1,card=2x", false, "IP6TUN: Card number must be a valid number!\n",
         Source::Card, kDefaultPath, -1},
        {"dmacard=1,card=9", false, "IP6TUN: szedata_open failed\n", Source::Card,
         "/dev/szedataII9", -1},
        // The path is cut at 1998 characters however long the card value is.
        {"dmacard=1,card={long}", false, "IP6TUN: szedata_open failed\n", Source::Card,
         "/dev/szedataII" + kLongCard.substr(0, 1998 - 14), -1},
        // A later input key replaces the operations of an earlier one.
        {"dmacard=1,pcap_file={dir}/cap.pcap", true, "", Source::File, kDefaultPath, -1},
        {"pcap_file={dir}/cap.pcap,dmacard=1", true, "", Source::Card, kDefaultPath, -1},
        {"dmacard=1,pcap_if=lo", true, "", Source::Live, kDefaultPath, -1, nullptr, true},
        {"pcap_if=lo,id=70000", true, "", Source::Live, kDefaultPath, 70000, nullptr, true},
    };
    return table;
}

std::string substitute(std::string s, const std::string &dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
    for (size_t at; (at = s.find("{long}")) != std::string::npos;) s.replace(at, 6, kLongCard);
    return s;
}

bool live_capture_available() {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_live("lo", 1500, 1, 0, error);
    if (p == nullptr) return false;
    pcap_close(p);
    return true;
}

class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_frames(dir_.file("cap.pcap"), {pb::eth(0x0806)});
        write_frames(dir_.file("a=b.pcap"), {pb::eth(0x0806)});
        // Each card has a channel 0, which every mask of the table holds.
        for (const char *device : {"szedataII0", "szedataII2", "szedataII5", "szedataII12",
                                   "szedataII14"}) {
            fs::create_directories(dir_.path() / "dev" / device);
            write_frames((dir_.path() / "dev" / device / "channel0.pcap").string(), {pb::eth(0x0806)});
        }
        setenv("SZE2_EMULATION_DIR", (dir_.path() / "dev").c_str(), 1);
    }
    void TearDown() override { unsetenv("SZE2_EMULATION_DIR"); }
    TempDir dir_;
};

TEST_F(ParamsTest, TableOfParameterStrings) {
    const bool live = live_capture_available();
    const std::string dir = dir_.path().string();
    int32_t published = ip6tun_input_record_offset;
    int32_t offset = 1000;
    for (const Case &c : cases()) {
        const std::string params = c.params ? substitute(c.params, dir) : "";
        SCOPED_TRACE(c.params ? params.substr(0, 80) : std::string("(null)"));
        if (c.live && !live) {
            std::printf("skipped (no live capture on lo here): %s\n", params.c_str());
            continue;
        }
        std::vector<char> buffer;
        ++offset;
        InitResult r = run_init(c.params ? params.c_str() : nullptr, offset, &buffer);

        EXPECT_EQ(r.context != nullptr, c.ok);
        EXPECT_EQ(r.error, c.error);
        ASSERT_NE(r.registered, nullptr) << "fields are registered before the parameters are read";
        EXPECT_EQ(r.registry.fields.size(), 16u);
        if (c.ok) {
            EXPECT_EQ(r.context, r.registered);
        }
        const TunnelInputContext &ctx = *r.registered;
        EXPECT_EQ(source_of(&ctx), c.source);
        EXPECT_STREQ(ctx.device_path, c.device_path.c_str());
        EXPECT_EQ(ctx.interface_id, c.interface_id);
        // record_offset is published only by a successful init.
        if (c.ok) published = offset;
        EXPECT_EQ(ctx.record_offset, c.ok ? offset : 0);
        EXPECT_EQ(ip6tun_input_record_offset, published);
        if (c.split) {
            std::string got(buffer.begin(), buffer.end());
            for (char &ch : got)
                if (ch == '\0') ch = '|';
            EXPECT_EQ(got, substitute(c.split, dir));
        }
        if (r.context && r.context->card.handle) plugin_input_shutdown(r.context);
    }
}

// The device path field is 2000 bytes: the longest path leaves its last two zero.
TEST_F(ParamsTest, DevicePathStaysWithinItsField) {
    std::string params = "dmacard=1,card=" + kLongCard + ",card=" + kLongCard;
    InitResult r = run_init(params.c_str(), 8);
    ASSERT_NE(r.registered, nullptr);
    EXPECT_EQ(std::strlen(r.registered->device_path), 1998u);
    EXPECT_EQ(r.registered->device_path[1998], '\0');
    EXPECT_EQ(r.registered->device_path[1999], '\0');
}

// Each context keeps its own offset; the exported one follows the latest success.
TEST_F(ParamsTest, TwoContextsKeepTheirOffsets) {
    const std::string params = "pcap_file=" + dir_.file("cap.pcap");
    InitResult first = run_init(params.c_str(), 136);
    InitResult second = run_init(params.c_str(), -64);
    ASSERT_NE(first.context, nullptr);
    ASSERT_NE(second.context, nullptr);
    EXPECT_NE(first.context, second.context);
    EXPECT_EQ(first.context->record_offset, 136);
    EXPECT_EQ(second.context->record_offset, -64);
    EXPECT_EQ(ip6tun_input_record_offset, -64);
}

TEST(InputDescriptor, NameHelpAndSize) {
    const PluginDescriptor *d = plugin_input_desc();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "input-ip6tun");
    EXPECT_EQ(d->extension_size, 88u);
    EXPECT_EQ(plugin_type, 5);
    EXPECT_STREQ(d->help,
                 "Version 0.1\nInput plugin processing tunneled IPv6 traffic\t\n One of input "
                 "parameters (mandatory)\t \n\tpcap_if=interface    network interface using "
                 "pcap\n\t  id=value           set interface ID (default = 0)\n\tpcap_file=file"
                 "       pcap file using pcap\n\t  id=value           set interface ID (default "
                 "= 0)\n\tdmacard=mask           bitmask of DMA channels\n\t  card=value        "
                 " COMBO card to use (0-9), default 0\n\t  id=value           common interface "
                 "ID for all input interfaces, set automatically by default");
}

}  // namespace
}  // namespace input_test
