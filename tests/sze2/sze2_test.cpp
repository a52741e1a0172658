// The emulated card: device folders, subscription, merging of channels by
// time stamp, the hardware header, the failure switches and the call log.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sze2/sze2.h"
#include "tools/packet_builder.h"

namespace fs = std::filesystem;

namespace {

// Drives the emulated card through its C calls against small capture files that the tests write
// into a temporary folder. The fixture's device() and channel() lay out the files,
// open_and_start() takes a handle through open, subscribe and start in that order, and drain()
// reads and decodes until nothing is left. The SZE2_ environment variables steer the card and
// belong to the whole process, so the fixture resets them around its tests. The last two tests
// need no files: they give the decoder hand-made buffers and the calls a null handle.
uint32_t host32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One delivery, with its data copied out, so that it can be compared after later reads and after
// the handle is closed.
struct Seen {
    unsigned channel;
    uint32_t seconds, nanoseconds;
    std::vector<uint8_t> data;
};

class Sze2Test : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs this writable string; the finished name
        // is then kept in root_.
        std::string tmpl = (fs::temp_directory_path() / "sze2-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        setenv("SZE2_EMULATION_DIR", root_.c_str(), 1);
        // A switch inherited from the caller's environment would otherwise change the results.
        unsetenv("SZE2_FAIL_SUBSCRIBE");
        unsetenv("SZE2_FAIL_START");
        unsetenv("SZE2_LOG");
    }
    void TearDown() override {
        // Runs after a failed ASSERT as well. A test that closes the handle itself must set
        // handle_ to null, or it would be closed twice here.
        if (handle_) szedata_close(handle_);
        unsetenv("SZE2_EMULATION_DIR");
        unsetenv("SZE2_FAIL_SUBSCRIBE");
        unsetenv("SZE2_FAIL_START");
        unsetenv("SZE2_LOG");
        fs::remove_all(root_);
    }
    fs::path device(const std::string &name) {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    // One frame per packet, its first byte naming the channel and its second the index.
    static std::vector<pb::Packet> frames(unsigned channel,
                                          std::vector<std::pair<uint64_t, uint64_t>> times) {
        std::vector<pb::Packet> out;
        for (size_t i = 0; i < times.size(); ++i) {
            // The length grows with the index, so frames of one channel differ in size as well as
            // in their second byte.
            pb::Bytes b = pb::filler(20 + i);
            b[0] = uint8_t(channel);
            b[1] = uint8_t(i);
            out.push_back({b, times[i].first, times[i].second, 0});
        }
        return out;
    }
    // The fraction in a packet's time is in the file's own unit: 500000 is half a second when
    // nanosecond is false, but half a millisecond when it is true. A failed ASSERT leaves only
    // this helper, not the test that called it.
    void channel(const fs::path &dev, unsigned n, const std::vector<pb::Packet> &packets,
                 bool nanosecond = true) {
        ASSERT_TRUE(pb::write_pcap((dev / ("channel" + std::to_string(n) + ".pcap")).string(),
                                   packets, nanosecond));
    }
    // The mask is taken by value, so the granted mask written back by the subscription is dropped;
    // a test that needs it must subscribe by itself.
    void open_and_start(const char *path, uint32_t rx) {
        handle_ = szedata_open(path);
        ASSERT_NE(handle_, nullptr);
        uint32_t tx = 0;
        ASSERT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
        ASSERT_EQ(szedata_start(handle_), 0);
    }
    std::vector<Seen> drain() {
        std::vector<Seen> out;
        uint32_t length = 0;
        while (unsigned char *p = szedata_read_next(handle_, &length)) {
            unsigned char *data = nullptr, *hw = nullptr;
            uint32_t data_length = 0, hw_length = 0;
            EXPECT_EQ(szedata_decode_packet(p, &data, &hw, &data_length, &hw_length), 0);
            // The fields read below reach up to byte 11 of the header, so a shorter one could not
            // hold them.
            EXPECT_GE(hw_length, 12u);
            // The delivery is the hardware header and the data, inside what read_next reported.
            EXPECT_LE(uint64_t(hw - p) + hw_length, uint64_t(data - p));
            // The data must end exactly where the delivery ends, while the check above allows a
            // gap between header and data.
            EXPECT_EQ(uint64_t(data - p) + data_length, length);
            // The channel is byte 3 of the header. The nanoseconds come before the seconds there,
            // at 4 and 8, so the two are swapped into the order of Seen.
            out.push_back({hw[3], host32(hw + 8), host32(hw + 4),
                           std::vector<uint8_t>(data, data + data_length)});
        }
        return out;
    }

    fs::path root_;
    szedata *handle_ = nullptr;
};

TEST_F(Sze2Test, OpenNeedsTheSettingAndAnExistingDeviceFolder) {
    device("szedataII0");
    // Makes "inner" a real folder, so "/dev/inner/" is refused for its empty base name and not for
    // want of a folder. Likewise "." and ".." would lead to folders that exist.
    ASSERT_TRUE(fs::create_directories(root_ / "inner" / "szedataII0"));
    unsetenv("SZE2_EMULATION_DIR");
    EXPECT_EQ(szedata_open("/dev/szedataII0"), nullptr);
    setenv("SZE2_EMULATION_DIR", "", 1);
    EXPECT_EQ(szedata_open("/dev/szedataII0"), nullptr);
    setenv("SZE2_EMULATION_DIR", root_.c_str(), 1);
    EXPECT_EQ(szedata_open("/dev/szedataII1"), nullptr);
    EXPECT_EQ(szedata_open(nullptr), nullptr);
    // Only the base name selects the folder: nothing reaches out of it or below it.
    for (const char *bad : {"/dev/", "/dev/..", "/dev/.", "", "..", "/dev/inner/"})
        EXPECT_EQ(szedata_open(bad), nullptr) << bad;
    // The leading path does not have to exist or be /dev; the last component alone decides.
    for (const char *good : {"/dev/szedataII0", "szedataII0", "/elsewhere/szedataII0"}) {
        szedata *h = szedata_open(good);
        EXPECT_NE(h, nullptr) << good;
        EXPECT_EQ(szedata_close(h), 0);
    }
}

TEST_F(Sze2Test, SubscriptionMaskSelectsChannelsAndIsWrittenBackAsGranted) {
    fs::path dev = device("szedataII2");
    // The nanoseconds equal the channel number, so the merged order is the channel order.
    for (unsigned c : {0u, 1u, 2u, 5u}) channel(dev, c, frames(c, {{1, c}}));
    handle_ = szedata_open("/dev/szedataII2");
    ASSERT_NE(handle_, nullptr);
    // The mask asks for channels 0, 2, 5 and 6. Dropping 6 leaves 0b100101; channel 1 has a file
    // but was not asked for, so it is neither granted nor delivered. The transmit mask comes back
    // as 0 whatever was asked.
    uint32_t rx = 0b1100101, tx = 0x77;  // channel 6 has no file
    ASSERT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
    EXPECT_EQ(rx, 0b100101u);
    EXPECT_EQ(tx, 0u);
    ASSERT_EQ(szedata_start(handle_), 0);
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].channel, 0u);
    EXPECT_EQ(seen[1].channel, 2u);
    EXPECT_EQ(seen[2].channel, 5u);
    // The first data byte was written by frames(), so this ties the channel in the hardware header
    // to the file the data came from.
    for (const Seen &s : seen) EXPECT_EQ(s.data[0], s.channel);
}

TEST_F(Sze2Test, ChannelsInterleaveByTimeStampWithTheLowerChannelFirstOnTies) {
    fs::path dev = device("szedataII0");
    channel(dev, 0, frames(0, {{1, 500000000}, {3, 0}, {4, 999999999}}));
    channel(dev, 3, frames(3, {{1, 200000000}, {2, 7}, {3, 0}, {5, 1}}));
    // Asks for eight channels though only 0 and 3 have files; the others are passed over without
    // failing the start.
    open_and_start("/dev/szedataII0", 0xFF);
    std::vector<Seen> seen = drain();
    struct Want { unsigned channel, index; uint32_t s, ns; };
    // Channel 3 leads with 1.2 s against 1.5 s. At exactly 3 s both have a frame, and channel 0's
    // index 1 goes before channel 3's index 2.
    const std::vector<Want> want{{3, 0, 1, 200000000}, {0, 0, 1, 500000000}, {3, 1, 2, 7},
                                 {0, 1, 3, 0},         {3, 2, 3, 0},         {0, 2, 4, 999999999},
                                 {3, 3, 5, 1}};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].channel, want[i].channel);
        EXPECT_EQ(seen[i].seconds, want[i].s);
        EXPECT_EQ(seen[i].nanoseconds, want[i].ns);
        // The data are the frame's bytes, whole.
        pb::Bytes expected = pb::filler(20 + want[i].index);
        expected[0] = uint8_t(want[i].channel);
        expected[1] = uint8_t(want[i].index);
        EXPECT_EQ(seen[i].data, expected);
    }
    // Exhausted stays exhausted.
    uint32_t length = 99;
    EXPECT_EQ(szedata_read_next(handle_, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

// Half a second is stored as 500000 in one file and is compared with 400000001 ns in the other.
// Comparing the stored numbers would put channel 0 first; the expected order needs the conversion
// to come before the merge.
TEST_F(Sze2Test, MicrosecondFilesAreConvertedToNanoseconds) {
    fs::path dev = device("szedataII0");
    channel(dev, 0, frames(0, {{2, 500000}}), /*nanosecond=*/false);
    channel(dev, 1, frames(1, {{2, 400000001}}));
    open_and_start("/dev/szedataII0", 3);
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].channel, 1u);
    EXPECT_EQ(seen[1].channel, 0u);
    EXPECT_EQ(seen[1].seconds, 2u);
    EXPECT_EQ(seen[1].nanoseconds, 500000000u);
}

TEST_F(Sze2Test, NothingIsDeliveredBeforeStartAndStartRewinds) {
    fs::path dev = device("szedataII0");
    channel(dev, 0, frames(0, {{1, 1}, {1, 2}}));
    handle_ = szedata_open("/dev/szedataII0");
    ASSERT_NE(handle_, nullptr);
    // Starts non-zero so that the card's clearing of it shows; a read that delivers nothing sets
    // the length to 0.
    uint32_t length = 5;
    EXPECT_EQ(szedata_read_next(handle_, &length), nullptr);
    EXPECT_EQ(length, 0u);
    uint32_t rx = 1, tx = 0;
    ASSERT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
    EXPECT_EQ(szedata_read_next(handle_, nullptr), nullptr);  // subscribed, not started
    ASSERT_EQ(szedata_start(handle_), 0);
    EXPECT_EQ(drain().size(), 2u);
    // The same handle starts again after being drained, with no new subscription, and delivers
    // both frames once more.
    ASSERT_EQ(szedata_start(handle_), 0);
    EXPECT_EQ(drain().size(), 2u);
    // A new subscription takes effect at the next start.
    channel(dev, 1, frames(1, {{1, 3}}));
    // The new mask replaces the old one instead of adding to it: only channel 1's frame arrives,
    // though channel 0 still has two. Channel 1's file was made after the open, so channels are
    // not fixed at that point.
    rx = 2;
    ASSERT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
    ASSERT_EQ(szedata_start(handle_), 0);
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].channel, 1u);
}

TEST_F(Sze2Test, FailureSwitchesAndTheCallLog) {
    channel(device("szedataII4"), 2, frames(2, {{1, 1}}));
    const std::string log = (root_ / "calls.log").string();
    setenv("SZE2_LOG", log.c_str(), 1);
    EXPECT_EQ(szedata_open("/dev/szedataII9"), nullptr);
    handle_ = szedata_open("/dev/szedataII4");
    ASSERT_NE(handle_, nullptr);
    uint32_t rx = 15, tx = 0;
    // The switches are looked up at the call, not at the open, so they can be turned on and off
    // under one handle. "1" and "yes" turn one on; "0" leaves it off.
    setenv("SZE2_FAIL_SUBSCRIBE", "1", 1);
    EXPECT_NE(szedata_subscribe3(handle_, &rx, &tx), 0);
    EXPECT_EQ(rx, 15u);  // a refused subscription writes nothing back
    setenv("SZE2_FAIL_SUBSCRIBE", "0", 1);
    EXPECT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
    setenv("SZE2_FAIL_START", "yes", 1);
    EXPECT_NE(szedata_start(handle_), 0);
    EXPECT_EQ(szedata_read_next(handle_, nullptr), nullptr);
    unsetenv("SZE2_FAIL_START");
    // The failed start did not lose the subscription, so no new one is needed.
    EXPECT_EQ(szedata_start(handle_), 0);
    // Closed here, not in TearDown, so that the log already has its "close" line when it is read.
    EXPECT_EQ(szedata_close(handle_), 0);
    handle_ = nullptr;

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The whole text is compared, so order counts and an extra line fails. The subscription is
    // logged with the mask asked for, 15, although only channel 2 has a file, and the read above
    // leaves no line.
    EXPECT_EQ(text.str(),
              "open /dev/szedataII9 failed: no device folder szedataII9\n"
              "open /dev/szedataII4\n"
              "subscribe 15 0 failed: SZE2_FAIL_SUBSCRIBE is on\n"
              "subscribe 15 0\n"
              "start failed: SZE2_FAIL_START is on\n"
              "start\n"
              "close\n");
}

TEST_F(Sze2Test, DamagedChannelFilesAreReportedNotRead) {
    fs::path dev = device("szedataII0");
    { std::ofstream(dev / "channel0.pcap") << "this is no capture file"; }
    handle_ = szedata_open("/dev/szedataII0");
    ASSERT_NE(handle_, nullptr);
    uint32_t rx = 1, tx = 0;
    // Subscribing succeeds because a file is there; its content is judged only at the start.
    ASSERT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(szedata_start(handle_), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sze2: channel0.pcap: "),
              std::string::npos);

    // A file cut inside its last packet delivers the packets before the cut.
    channel(dev, 0, frames(0, {{1, 1}, {1, 2}}));
    // The second frame has 21 bytes, so the cut leaves its packet header and 16 bytes of data. The
    // start still succeeds, and the damage shows only when reading reaches that packet.
    fs::resize_file(dev / "channel0.pcap", fs::file_size(dev / "channel0.pcap") - 5);
    ASSERT_EQ(szedata_start(handle_), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sze2: channel0.pcap: "),
              std::string::npos);
}

// What a subscribed channel cannot be: each fails the start, with its
// reason on standard error and in the log, and the card delivers nothing.
// A channel with no file is one the card does not have: quiet beside
// channels that have one, a failure when none of the subscribed has one.
TEST_F(Sze2Test, ChannelsThatCannotDeliverFailTheStartWithTheirReason) {
    const std::string log = (root_ / "calls.log").string();
    setenv("SZE2_LOG", log.c_str(), 1);
    // Serves both wrong link types: bare for raw IP, and behind 16 zero bytes in place of the
    // cooked header.
    const pb::Bytes ip = pb::ipv4(pb::ip4("10.0.0.1"), pb::ip4("10.0.0.2"), 17, pb::udp(1, 2, {}));
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;  // makes channel0.pcap (or not)
        uint32_t mask;
        const char *reason;
    };
    // In the raw IP case mask 3 also takes in channel 1, which is good Ethernet, yet the start
    // fails as a whole. Mask 9 means channels 0 and 3, neither with a file; channel 1 has one but
    // is not subscribed, so it does not help.
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path &c) { fs::create_directory(c); }, 1,
         "channel0.pcap: a folder, not a capture file"},
        {"/dev/null", [](const fs::path &c) { fs::create_symlink("/dev/null", c); }, 1,
         "channel0.pcap: not a regular file"},
        {"raw IP",
         [&](const fs::path &c) { ASSERT_TRUE(pb::write_pcap(c.string(), {{ip, 1, 0}}, true, 65535, DLT_RAW)); },
         3, "channel0.pcap: link type RAW is not delivered, only EN10MB (Ethernet)"},
        {"Linux cooked",
         [&](const fs::path &c) {
             ASSERT_TRUE(pb::write_pcap(c.string(), {{pb::operator+(pb::zeros(16), ip), 1, 0}}, true, 65535, DLT_LINUX_SLL));
         },
         1, "channel0.pcap: link type LINUX_SLL is not delivered, only EN10MB (Ethernet)"},
        {"no file on any subscribed channel", [](const fs::path &) {}, 9,
         "no subscribed channel has a file (mask 9)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // channel0.pcap is a folder, a link or a file depending on the case, so the device is
        // built anew each time.
        fs::remove_all(root_ / "szedataII0");
        fs::path dev = device("szedataII0");
        channel(dev, 1, frames(1, {{1, 1}}));
        c.make(dev / "channel0.pcap");
        // The log grows from call to call; without this the exact comparison below would also see
        // the earlier cases.
        fs::remove(log);
        handle_ = szedata_open("/dev/szedataII0");
        ASSERT_NE(handle_, nullptr);
        uint32_t rx = c.mask, tx = 0;
        // Even mask 9, which matches no file, is accepted here; the refusal comes from the start.
        ASSERT_EQ(szedata_subscribe3(handle_, &rx, &tx), 0);
        testing::internal::CaptureStderr();
        EXPECT_NE(szedata_start(handle_), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "sze2: " + std::string(c.reason) + "\n");
        EXPECT_EQ(szedata_read_next(handle_, nullptr), nullptr);
        // The expected log ends with "close", so the handle must be closed before the file is
        // read.
        szedata_close(handle_);
        handle_ = nullptr;
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "open /dev/szedataII0\nsubscribe " + std::to_string(c.mask) +
                                  " 0\nstart failed: " + c.reason + "\nclose\n");
    }
}

// Regression: a stored microsecond field of 2^31 or more came back from
// libpcap negative and was stamped as 1744830464 ns, in a later second.
TEST_F(Sze2Test, ATimeStampFractionOutsideOneSecondEndsTheChannel) {
    fs::path dev = device("szedataII0");
    // 0xF1000000 is 4043309056 microseconds, far beyond the 999999 that fit in a second. The third
    // packet is valid but must not arrive, since the channel ends at the bad one.
    channel(dev, 0, frames(0, {{100, 1}, {100, 0xF1000000}, {100, 3}}), /*nanosecond=*/false);
    channel(dev, 1, frames(1, {{100, 2000}}));
    open_and_start("/dev/szedataII0", 3);
    // Capturing begins after the start, so the message has to come from reading.
    testing::internal::CaptureStderr();
    std::vector<Seen> seen = drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sze2: channel0.pcap: time stamp fraction out of range\n");
    // Channel 0's first frame, at 1 microsecond or 1000 ns, precedes channel 1's at 2000 ns.
    // Channel 1 is still delivered after channel 0 has ended.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].channel, 0u);
    EXPECT_EQ(seen[0].nanoseconds, 1000u);
    EXPECT_EQ(seen[1].channel, 1u);
    for (const Seen &s : seen) EXPECT_LT(s.nanoseconds, 1000000000u);
}

TEST(Sze2Decode, RejectsNullAndInconsistentDeliveriesAndClearsItsOutputs) {
    // A non-null marker that is never dereferenced; it only makes the clearing visible.
    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    unsigned char *hw = data;
    uint32_t data_length = 7, hw_length = 7;
    EXPECT_NE(szedata_decode_packet(nullptr, &data, &hw, &data_length, &hw_length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(hw, nullptr);
    EXPECT_EQ(data_length, 0u);
    EXPECT_EQ(hw_length, 0u);

    // {total, header length} pairs that do not add up.
    struct Case { uint32_t total, hw_length; };
    // A delivery is two 4-byte lengths, the header, then the data, so the total must be at least 8
    // plus the header length: 23 is one short of 24. A header of 8 bytes is too short for its
    // fields. In 32 bits, 8 + 0xFFFFFFF9 wraps to 1 and would seem to fit into 64.
    for (Case c : {Case{4, 16}, Case{8, 16}, Case{23, 16}, Case{64, 8}, Case{64, 0xFFFFFFF9u}}) {
        alignas(4) unsigned char buf[64] = {};
        std::memcpy(buf, &c.total, 4);
        std::memcpy(buf + 4, &c.hw_length, 4);
        EXPECT_NE(szedata_decode_packet(buf, &data, &hw, &data_length, &hw_length), 0)
            << c.total << "/" << c.hw_length;
        EXPECT_EQ(data, nullptr);
    }
    alignas(4) unsigned char ok[40] = {};
    // 40 is 8 for the lengths, 16 of header and 16 of data, which puts the header at offset 8 and
    // the data at 24.
    const uint32_t total = 40, hl = 16;
    std::memcpy(ok, &total, 4);
    std::memcpy(ok + 4, &hl, 4);
    EXPECT_EQ(szedata_decode_packet(ok, &data, &hw, &data_length, &hw_length), 0);
    EXPECT_EQ(hw, ok + 8);
    EXPECT_EQ(data, ok + 24);
    EXPECT_EQ(data_length, 16u);
    EXPECT_EQ(hw_length, 16u);
    // The outputs are optional: a caller may pass null for them and still have the delivery
    // checked.
    EXPECT_EQ(szedata_decode_packet(ok, nullptr, nullptr, nullptr, nullptr), 0);
}

// The calls that return a status answer non-zero, while the read answers with a null pointer and
// clears the length, just as it does when no packet is left.
TEST(Sze2Null, EveryCallRefusesANullHandle) {
    uint32_t rx = 1, tx = 0, length = 3;
    EXPECT_NE(szedata_subscribe3(nullptr, &rx, &tx), 0);
    EXPECT_NE(szedata_start(nullptr), 0);
    EXPECT_EQ(szedata_read_next(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_NE(szedata_close(nullptr), 0);
}

}  // namespace
