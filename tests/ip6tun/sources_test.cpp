// The packet sources on their own: libpcap time stamps, lengths and interface
// ids; the card through the stand-in card library (mask, hardware header,
// failures and their messages, close).
#include <fstream>
#include <sstream>

#include "input_fixture.h"
#include "tests/bad_captures.h"
#include "tests/live_loopback.h"

namespace input_test {
namespace {

using pb::Bytes;

// A path that can't be opened gives an empty string, not an error. The card tests rely on this:
// they delete the call log before a run, and an empty result then means that nothing was logged.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PcapSource, TimeStampLengthsAndInterfaceIds) {
    TempDir dir;
    const std::string path = dir.file("lengths.pcap");
    // A 1514-byte frame written with a 1500-byte snapshot: cut on capture.
    Bytes frame = pb::eth(0x0800) + pb::filler(1500);
    // The time is 1 s and 500000 µs, so the source has to deliver 1 * 1000000000 + 500000 * 1000 =
    // 1500000000 ns. The card tests pass true in place of false and give the fraction in
    // nanoseconds.
    ASSERT_TRUE(pb::write_pcap(path, {{frame, 1, 500000, 0}}, false, 1500));

    struct IdCase {
        const char *id;
        uint16_t interface_id;
    };
    // The id is cut to its low 16 bits, not refused or clamped: 70000 - 65536 = 4464, -1 becomes
    // 65535 and 65536 becomes 0. Without an id the interface is 0.
    for (const IdCase &c : {IdCase{"", 0}, IdCase{",id=70000", 4464}, IdCase{",id=-1", 65535},
                            IdCase{",id=65536", 0}}) {
        SCOPED_TRACE(c.id);
        InitResult r = run_init(("pcap_file=" + path + c.id).c_str(), kTunnelOffset);
        ASSERT_NE(r.context, nullptr);
        const uint8_t *packet = nullptr;
        PacketInfo info;
        // Filled with a non-zero pattern so that a field the source forgets to write shows up; the
        // check that reserved is 0 would prove nothing on a zeroed struct.
        std::memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(ip6tun_get_packet_pcap_file(&packet, &info, r.context), 0);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(info.timestamp_ns, 1500000000u);
        EXPECT_EQ(info.captured_length, 1500u);
        EXPECT_EQ(info.wire_length, 1514u);
        EXPECT_EQ(info.interface_id, c.interface_id);
        EXPECT_EQ(info.reserved, 0);
        // Only the 1500 captured bytes may be compared; the last 14 bytes of the frame are counted
        // in wire_length but are not behind the pointer.
        EXPECT_EQ(Bytes(packet, packet + 1500), Bytes(frame.begin(), frame.begin() + 1500));
    }
}

TEST(PcapSource, EndOfFileSleepsRaisesSleepsOnEveryRead) {
    TempDir dir;
    const std::string path = dir.file("empty.pcap");
    ASSERT_TRUE(pb::write_pcap(path, {}));
    InitResult r = run_init(("pcap_file=" + path).c_str(), kTunnelOffset);
    ASSERT_NE(r.context, nullptr);
    // The call log is shared by the whole process, so it is emptied after the source is opened and
    // just before the reads whose calls are counted.
    os_calls().clear();
    const uint8_t *packet = reinterpret_cast<const uint8_t *>(&r);
    PacketInfo info{};
    // A marker value: it must still be there after both reads, which shows that a read at the end
    // leaves info alone.
    info.captured_length = 77;
    EXPECT_EQ(ip6tun_get_packet_pcap_file(&packet, &info, r.context), 1);
    EXPECT_EQ(ip6tun_get_packet_pcap_file(&packet, &info, r.context), 1);
    // Each read at the end adds the same three entries, so two reads give six. A source that
    // signalled only at the first end would stop at three.
    EXPECT_EQ(os_calls(), (std::vector<std::string>{"sleep 5", "raise 3", "sleep 5", "sleep 5",
                                                    "raise 3", "sleep 5"}));
    EXPECT_EQ(info.captured_length, 77u) << "info is not filled at the end";
    EXPECT_EQ(ip6tun_shutdown_uni(r.context), 0);
}

// A foreign link type is refused at open; a damaged file gives its good
// packets, the reason once, then the end of a file on every read.
TEST(PcapSource, ForeignLinkTypesAndDamagedFiles) {
    TempDir dir;
    for (const auto &c : bad_captures::cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.pcap");
        ASSERT_TRUE(bad_captures::write(c, path));
        InitResult r = run_init(("pcap_file=" + path).c_str(), kTunnelOffset);
        // A case with a link name is one that must fail at open. There is no context to read from,
        // so the rest of the loop body is skipped.
        if (c.link != nullptr) {
            EXPECT_EQ(r.context, nullptr);
            EXPECT_EQ(r.error, "IP6TUN: " + path + ": link type " + c.link + " is not read, only " +
                                   bad_captures::kLinkTypesRead + "\n");
            continue;
        }
        ASSERT_NE(r.context, nullptr) << r.error;
        // The same file is read a second time by the helper, independently of the source under
        // test. The expected packet count and the wording of the error come from there, so the
        // message need not be spelled out in this test.
        const bad_captures::Damage damage = bad_captures::read_to_damage(path);
        ASSERT_EQ(damage.packets, c.packets_before);
        ASSERT_NE(damage.reason, "");

        os_calls().clear();
        const uint8_t *packet = nullptr;
        PacketInfo info{};
        uint64_t packets = 0;
        // Capture starts before the first read and ends after the extra read past the damage.
        // Because the whole text is compared, a reason printed twice fails as surely as one not
        // printed.
        testing::internal::CaptureStderr();
        while (ip6tun_get_packet_pcap_file(&packet, &info, r.context) == 0) ++packets;
        EXPECT_EQ(ip6tun_get_packet_pcap_file(&packet, &info, r.context), 1);
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(packets, c.packets_before);
        EXPECT_EQ(packets, damage.packets);
        EXPECT_EQ(error, "IP6TUN: " + path + ": " + damage.said() + "\n");
        // Three entries come from the read that ended the loop and three from the extra one: the
        // read that meets the damage already behaves as the end of the file.
        EXPECT_EQ(os_calls(), (std::vector<std::string>{"sleep 5", "raise 3", "sleep 5", "sleep 5",
                                                        "raise 3", "sleep 5"}));
        EXPECT_EQ(packet, nullptr);
    }
}

// The live source on a namespace's own loopback: a burst is delivered
// without more traffic and silence gives "no packet"; a larger burst left
// unread shows in the drop counts at shutdown. On `any` (Linux cooked
// frames) the datagrams become flows as on `lo`.
TEST(PcapSource, LiveLoopback) {
    // The body reports through check and leaves early with a plain return; what it collects is
    // judged after run() comes back, in out.failures.
    live_loopback::Outcome out = live_loopback::run([](live_loopback::Checks &check) {
        InitResult any = run_init("pcap_if=any", kTunnelOffset);
        if (any.context == nullptr) return check.expect(false, "cannot open any: " + any.error);
        // Which of the two cooked link types `any` gives depends on libpcap, so both are accepted.
        check.expect(any.context->link_type == DLT_LINUX_SLL || any.context->link_type == DLT_LINUX_SLL2,
                     "any gave link type " + std::to_string(any.context->link_type));
        {
            live_loopback::Receiver receiver;
            live_loopback::send_burst(receiver.port, 4);
            int ours = 0, empty = 0;
            // Stops after three empty reads in total, not three in a row. One empty read is not
            // proof that the burst is over, and a fixed count keeps the loop from waiting for a
            // datagram that was lost.
            while (empty < 3) {
                Record record;
                const uint64_t key = plugin_input_get_flow(any.context, record.bytes);
                // A record that does not count exactly one packet is taken as an empty read.
                // Records for other ports fall through both branches and are not counted, since
                // `any` also sees traffic that is not from this test.
                if (record.get<uint32_t>(FR_PACKETS) != 1) {
                    ++empty;
                } else if (record.get<uint16_t>(FR_DST_PORT) == receiver.port) {
                    // The top bit of the returned key marks a packet that was taken as a flow.
                    check.expect(key >> 63 == 1, "a datagram on any was not taken");
                    ++ours;
                }
            }
            check.expect(ours == 4, std::to_string(ours) + " of 4 datagrams read on any");
        }

        InitResult r = run_init("pcap_if=lo,id=7", kTunnelOffset);
        if (r.context == nullptr) return check.expect(false, "cannot open lo: " + r.error);
        live_loopback::Receiver receiver;
        live_loopback::send_burst(receiver.port, 5);
        const uint8_t *packet = nullptr;
        PacketInfo info{};
        int packets = 0, empty = 0;
        while (empty < 3) {
            if (ip6tun_get_packet_pcap_if(&packet, &info, r.context) != 0) {
                check.expect(packet == nullptr, "no packet, yet a pointer");
                ++empty;
                continue;
            }
            ++packets;  // lo shows each datagram once
            // 62 bytes: an Ethernet header of 14, IPv4 of 20, UDP of 8 and 20 bytes of payload.
            // The id from the parameters must be on every packet.
            check.expect(info.interface_id == 7 && info.captured_length == 14 + 20 + 8 + 20,
                         "packet info");
        }
        check.expect(packets == 5, std::to_string(packets) + " of 5 datagrams read");

        testing::internal::CaptureStderr();
        check.expect(plugin_input_shutdown(r.context) == 0, "shutdown failed");
        const std::string quiet = testing::internal::GetCapturedStderr();
        check.expect(quiet == "", "drops reported with none: " + quiet);

        // Nothing reads this burst, so the capture buffer fills up and the kernel has to drop what
        // no longer fits.
        live_loopback::send_burst(receiver.port, 100000);
        testing::internal::CaptureStderr();
        plugin_input_shutdown(r.context);
        const std::string err = testing::internal::GetCapturedStderr();
        unsigned long long received = 0, dropped = 0, by_interface = 0;
        // sscanf returns 3 only if the fixed text before each number matches too. The counts
        // themselves vary from run to run, so only their order is checked: something was dropped,
        // but not everything.
        check.expect(std::sscanf(err.c_str(),
                                 "IP6TUN: lo: %llu packets received, %llu dropped by the kernel, "
                                 "%llu dropped by the interface\n",
                                 &received, &dropped, &by_interface) == 3 &&
                         dropped > 0 && dropped < received,
                     "drop counts: " + err);
    });
    if (!out.skip.empty()) GTEST_SKIP() << out.skip;
    EXPECT_EQ(out.failures, "");
}

// A live interface that disappears: the read that finds it gone says so
// once, in libpcap's words, and reports no packet at once; every later read
// ends the input as the end of a capture file does.
TEST(PcapSource, LiveInterfaceThatDisappearsEndsTheInput) {
    live_loopback::Outcome out = live_loopback::run([](live_loopback::Checks &check) {
        // Both ends are brought up because a veth end has no carrier while its peer is down.
        // Deleting vy later removes vz with it.
        if (std::system("ip link add vy type veth peer name vz >/dev/null 2>&1 && "
                        "ip link set vy up && ip link set vz up") != 0)
            return check.expect(false, "cannot make a veth pair with ip(8)");
        InitResult r = run_init("pcap_if=vy", kTunnelOffset);
        if (r.context == nullptr) return check.expect(false, "cannot open vy: " + r.error);
        const uint8_t *packet = nullptr;
        PacketInfo info{};
        check.expect(std::system("ip link del vy") == 0, "ip link del vy failed");
        os_calls().clear();
        testing::internal::CaptureStderr();
        int quiet_reads = 0;
        // The read that finds the loss returns 1 without touching the call log, so the loop goes
        // on to the next read, which logs its calls and ends it. The limit of 100 stops the test
        // from hanging if the loss never shows.
        while (ip6tun_get_packet_pcap_if(&packet, &info, r.context) == 1 && os_calls().empty() &&
               quiet_reads < 100)
            ++quiet_reads;  // reads before the loss shows, and the one that finds it
        const std::string err = testing::internal::GetCapturedStderr();
        check.expect(err == "IP6TUN: vy: The interface disappeared\n", "said: " + err);
        // Exactly three entries: only the last read of the loop ended the input. One more read
        // below brings the log to six.
        check.expect(os_calls() == std::vector<std::string>{"sleep 5", "raise 3", "sleep 5"},
                     "the end of input after the loss");
        check.expect(ip6tun_get_packet_pcap_if(&packet, &info, r.context) == 1 && packet == nullptr &&
                         os_calls().size() == 6,
                     "a later read ends the input again");
    });
    if (!out.skip.empty()) GTEST_SKIP() << out.skip;
    EXPECT_EQ(out.failures, "");
}

TEST(DmacardMask, LeadingDecimalNumber) {
    struct Case {
        const char *value;
        uint32_t mask;
    };
    // Reading stops at the first character that is not a digit, so "0x3" is 0. Large values wrap
    // to 32 bits and do not saturate: 4294967301 - 2^32 = 5, and 18446744073709551621 - 2^64 = 5.
    // A sign must stand directly before its digits, so "- 3" is 0.
    for (const Case &c : {Case{"5", 5}, Case{"0x3", 0}, Case{"12abc", 12}, Case{"abc", 0},
                          Case{" \t+7", 7}, Case{"-1", 0xFFFFFFFFu}, Case{"4294967301", 5},
                          Case{"18446744073709551621", 5}, Case{"- 3", 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ip6tun_dmacard_mask(c.value), c.mask);
    }
}

// A card with channels 0 and 2 in the emulation folder, and the call log.
class CardSource : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path device = dir_.path() / "szedataII0";
        fs::create_directories(device);
        // This card has a folder but no channel files: it can be opened, which the subscribe
        // failure case needs. Card 7 gets no folder, so opening it fails.
        fs::create_directories(dir_.path() / "szedataII3");
        ASSERT_TRUE(pb::write_pcap((device / "channel0.pcap").string(),
                                   {{channel0_, 1, 999999999, 0}}, true));
        ASSERT_TRUE(pb::write_pcap((device / "channel2.pcap").string(),
                                   {{channel2_, 2, 7, 0}}, true));
        setenv("SZE2_EMULATION_DIR", dir_.path().c_str(), 1);
        setenv("SZE2_LOG", log_.c_str(), 1);
        // The switches may be set in the environment the tests were started from; left on, they
        // would make each card fail to start.
        unsetenv("SZE2_FAIL_SUBSCRIBE");
        unsetenv("SZE2_FAIL_START");
    }
    void TearDown() override {
        // The environment belongs to the process, so what is set here would otherwise reach the
        // tests that run afterwards.
        for (const char *v : {"SZE2_EMULATION_DIR", "SZE2_LOG", "SZE2_FAIL_SUBSCRIBE",
                              "SZE2_FAIL_START"})
            unsetenv(v);
    }
    std::string log() const { return read_file(log_); }

    TempDir dir_;
    // Must stay below dir_: members are initialized in the order of declaration, and the path is
    // made from the finished directory.
    std::string log_ = dir_.file("calls.log");
    // The two frames differ in length (44 and 54 bytes) and in filler, so a packet delivered from
    // the wrong channel can't pass for the right one.
    Bytes channel0_ = pb::eth(0x0800) + pb::filler(30, 0x10);
    Bytes channel2_ = pb::eth(0x0800) + pb::filler(40, 0x20);
};

TEST_F(CardSource, MaskTimeStampsAndInterfaces) {
    struct Case {
        const char *params;
        const char *subscribed;      // the log line of the subscription
        std::vector<uint16_t> ids;   // interface id of each packet delivered
        std::vector<uint64_t> times;
    };
    // Bit i of the mask selects channel i: 5 gives channels 0 and 2; 12 gives 2 and 3, of which
    // only 2 has packets. The interface id is the channel number unless an id follows dmacard; an
    // id placed before it has no effect, so "id=9,dmacard=1" gives 0.
    const Case cases[] = {
        {"dmacard=5", "subscribe 5 0", {0, 2}, {1999999999, 2000000007}},
        {"dmacard=4,id=5", "subscribe 4 0", {5}, {2000000007}},
        {"dmacard=12abc", "subscribe 12 0", {2}, {2000000007}},
        {"id=9,dmacard=1", "subscribe 1 0", {0}, {1999999999}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        fs::remove(log_);
        InitResult r = run_init(c.params, kTunnelOffset);
        ASSERT_NE(r.context, nullptr) << r.error;
        EXPECT_EQ(r.error, "");
        std::vector<uint16_t> ids;
        std::vector<uint64_t> times;
        const uint8_t *packet = nullptr;
        PacketInfo info{};
        while (ip6tun_get_packet_dmacard(&packet, &info, r.context) == 0) {
            ids.push_back(info.interface_id);
            times.push_back(info.timestamp_ns);
            // The time stamps are unique to each channel, so they tell which frame was sent
            // without trusting the interface id, which a parameter can override.
            const Bytes &sent = info.timestamp_ns == 1999999999 ? channel0_ : channel2_;
            EXPECT_EQ(Bytes(packet, packet + info.captured_length), sent);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(plugin_input_shutdown(r.context), 0);
        // The log is read after the shutdown because the close line is part of what is expected.
        // It also fixes the order: open, subscribe, start, close.
        EXPECT_EQ(log(), "open /dev/szedataII0\n" + std::string(c.subscribed) + "\nstart\nclose\n");
    }
}

// Through get_flow: the card's time stamp and interface land in the record.
TEST_F(CardSource, RecordGetsCardTimeAndInterface) {
    InitResult r = run_init("dmacard=4", kTunnelOffset);
    ASSERT_NE(r.context, nullptr);
    Record record;
    os_calls().clear();
    plugin_input_get_flow(r.context, record.bytes);
    EXPECT_EQ(record.get<uint64_t>(FR_TIME_FIRST), 2000000007u);
    EXPECT_EQ(record.get<uint16_t>(FR_INTERFACE_ID), 2);
    // A key of 1 has its top bit clear, which sets it apart from the key of a packet that was
    // taken.
    EXPECT_EQ(plugin_input_get_flow(r.context, record.bytes), 1u) << "no packet left: at once";
    EXPECT_TRUE(os_calls().empty()) << "the card source neither waits nor signals";
    plugin_input_shutdown(r.context);
}

TEST_F(CardSource, FailuresAndTheirMessages) {
    struct Case {
        const char *params;
        const char *switch_on;  // environment switch set for the case
        std::string error;
        std::string log;
    };
    const Case cases[] = {
        {"dmacard=1,card=3", "SZE2_FAIL_SUBSCRIBE", "IP6TUN: szedata subscribe failed\n",
         "open /dev/szedataII3\nsubscribe 1 0 failed: SZE2_FAIL_SUBSCRIBE is on\n"},
        {"dmacard=1", "SZE2_FAIL_START", "IP6TUN: szedata start failed\n",
         "open /dev/szedataII0\nsubscribe 1 0\nstart failed: SZE2_FAIL_START is on\n"},
        {"dmacard=1,card=7", nullptr, "IP6TUN: szedata_open failed\n",
         "open /dev/szedataII7 failed: no device folder szedataII7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        fs::remove(log_);
        // The switch is on only while the source is being opened, so it can't reach the next case.
        // The last case needs none: its missing folder is the failure.
        if (c.switch_on) setenv(c.switch_on, "1", 1);
        InitResult r = run_init(c.params, kTunnelOffset);
        if (c.switch_on) unsetenv(c.switch_on);
        EXPECT_EQ(r.context, nullptr);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(log(), c.log) << "the device stays open: no close";
    }
    // A mask that reads as 0 selects no channel: refused before the card is
    // touched, whatever the rest of the value (the mask is decimal).
    for (const char *params : {"dmacard=0", "dmacard=abc", "dmacard=0x3", "dmacard=4294967296,card=3"}) {
        SCOPED_TRACE(params);
        fs::remove(log_);
        // Skips the 8 characters of "dmacard=" and takes the text up to the comma. Without a
        // comma, find gives npos, and npos - 8 is still far beyond the end, so substr takes the
        // rest. For the last entry the comma is at 18, so 10 characters are left: 4294967296,
        // which is 2^32 and wraps to 0.
        const std::string value = std::string(params).substr(8, std::string(params).find(',') - 8);
        InitResult r = run_init(params, kTunnelOffset);
        EXPECT_EQ(r.context, nullptr);
        EXPECT_EQ(r.error, "IP6TUN: dmacard mask '" + value +
                               "' selects no DMA channel (a decimal number, bit i for channel i: 3 is "
                               "channels 0 and 1)\n");
        EXPECT_EQ(log(), "") << "no card opened";
    }
    // Without the emulation setting there is no card at all.
    unsetenv("SZE2_EMULATION_DIR");
    InitResult r = run_init("dmacard=1", kTunnelOffset);
    EXPECT_EQ(r.context, nullptr);
    EXPECT_EQ(r.error, "IP6TUN: szedata_open failed\n");
}

}  // namespace
}  // namespace input_test
