// The stand-in card library over a capture file made of the input: the file
// becomes the channel files of an emulated card, the card is opened,
// subscribed and started, and every delivery is read and decoded. Each
// delivery must decode, and the packets must be exactly those that libpcap
// itself reads from the files, merged by time stamp (lower channel first on a
// tie), with the channel, time stamp and lengths in the hardware header.
//
// Input: one control byte, then the capture file's bytes.
//   bit 0: the same file is also channel 3 (two channels to merge)
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/stderr_capture.h"
#include "sze2/sze2.h"

namespace {

std::string g_root, g_device;
fuzz::StderrCapture capture;
constexpr size_t kMaxPackets = 4096;

struct Packet {
    uint32_t channel;
    int64_t sec, nsec;  // as libpcap hands them: signed, and not range-checked
    uint32_t wire;
    std::string bytes;
};

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// What libpcap reads from the file, in file order; false when it cannot open
// it or its link type is not Ethernet (the card delivers nothing else).
bool read_reference(const std::string &path, uint32_t channel, std::vector<Packet> &out) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
    if (!p) return false;
    if (pcap_datalink(p) != DLT_EN10MB) {
        pcap_close(p);
        return false;
    }
    pcap_pkthdr *h;
    const u_char *d;
    while (out.size() < kMaxPackets && pcap_next_ex(p, &h, &d) == 1) {
        // A fraction outside one second is damage: it ends the channel.
        if (h->ts.tv_usec < 0 || h->ts.tv_usec >= 1000000000) break;
        out.push_back({channel, static_cast<int64_t>(h->ts.tv_sec), static_cast<int64_t>(h->ts.tv_usec),
                       h->len, std::string(reinterpret_cast<const char *>(d), h->caplen)});
    }
    pcap_close(p);
    return true;
}

// Merge by time stamp as the card does: earliest first, lower channel on a tie.
std::vector<Packet> merge(const std::vector<Packet> &a, const std::vector<Packet> &b) {
    std::vector<Packet> out;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        bool take_a;
        if (i == a.size()) take_a = false;
        else if (j == b.size()) take_a = true;
        else {
            const auto &x = a[i], &y = b[j];
            // libpcap's own (signed) time stamps, as the card compares them.
            take_a = x.sec < y.sec || (x.sec == y.sec && x.nsec <= y.nsec);
        }
        out.push_back(take_a ? a[i++] : b[j++]);
    }
    return out;
}

uint32_t host32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void remove_emulation_dir() {
    unlink((g_device + "/channel0.pcap").c_str());
    unlink((g_device + "/channel3.pcap").c_str());
    rmdir(g_device.c_str());
    rmdir(g_root.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Memory-backed when there is such a folder: every input is written once.
    const char *tmp = std::getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : P_tmpdir);
    std::string pattern = base + "/sze2-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_root = pattern;
    g_device = g_root + "/szedataII0";
    mkdir(g_device.c_str(), 0700);
    setenv("SZE2_EMULATION_DIR", g_root.c_str(), 1);
    unsetenv("SZE2_FAIL_SUBSCRIBE");
    unsetenv("SZE2_FAIL_START");
    unsetenv("SZE2_LOG");
    std::atexit(remove_emulation_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 20) return -1;
    const bool two = data[0] & 1;
    const std::string ch0 = g_device + "/channel0.pcap", ch3 = g_device + "/channel3.pcap";
    if (!write_file(ch0, data + 1, size - 1)) std::abort();
    unlink(ch3.c_str());
    if (two && !write_file(ch3, data + 1, size - 1)) std::abort();

    std::vector<Packet> a, b;
    const bool readable = read_reference(ch0, 0, a);
    if (two) read_reference(ch3, 3, b);
    const std::vector<Packet> expected = merge(a, b);

    capture.begin();
    szedata *card = szedata_open("/dev/szedataII0");
    FUZZ_CHECK(card != nullptr);
    uint32_t rx = 0xFF, tx = 0;
    FUZZ_CHECK(szedata_subscribe3(card, &rx, &tx) == 0);
    FUZZ_CHECK(rx == (two ? 0x9u : 0x1u) && tx == 0);  // granted: the channels with a file
    const int started = szedata_start(card);
    if (!readable) {
        FUZZ_CHECK(started != 0);  // a file libpcap refuses, or not Ethernet, fails the start
        FUZZ_CHECK(szedata_read_next(card, nullptr) == nullptr);
        szedata_close(card);
        capture.end();
        return 0;
    }
    FUZZ_CHECK(started == 0);
    size_t n = 0;
    for (;; ++n) {
        uint32_t length = 0;
        unsigned char *delivery = szedata_read_next(card, &length);
        if (delivery == nullptr) break;
        if (n >= expected.size()) {
            // More than libpcap gave: only allowed past the reference's cap.
            FUZZ_CHECK(expected.size() == kMaxPackets);
            break;
        }
        unsigned char *payload = nullptr, *hw = nullptr;
        uint32_t data_length = 0, hw_length = 0;
        FUZZ_CHECK(szedata_decode_packet(delivery, &payload, &hw, &data_length, &hw_length) == 0);
        const Packet &want = expected[n];
        if (std::getenv("SZE2_FUZZ_TRACE"))
            dprintf(2, "delivery %zu: channel %u/%u, %u/%zu bytes, %u.%09u/%lld.%09lld\n", n, hw ? hw[3] : 255u,
                    want.channel, data_length, want.bytes.size(), hw ? host32(hw + 8) : 0u,
                    hw ? host32(hw + 4) : 0u, static_cast<long long>(want.sec),
                    static_cast<long long>(want.nsec));
        FUZZ_CHECK(hw_length >= 16 && hw == delivery + 8 && payload == hw + hw_length);
        FUZZ_CHECK(uint64_t{8} + hw_length + data_length == length);
        FUZZ_CHECK(data_length == want.bytes.size());
        FUZZ_CHECK(std::memcmp(payload, want.bytes.data(), data_length) == 0);
        FUZZ_CHECK(hw[3] == want.channel);
        FUZZ_CHECK(host32(hw + 4) == static_cast<uint32_t>(want.nsec));
        FUZZ_CHECK(host32(hw + 8) == static_cast<uint32_t>(want.sec));
        FUZZ_CHECK(host32(hw + 12) == want.wire);
    }
    if (std::getenv("SZE2_FUZZ_TRACE"))
        dprintf(2, "%zu deliveries, %zu expected; card said: %s\n", n, expected.size(), capture.end().c_str());
    if (expected.size() < kMaxPackets) FUZZ_CHECK(n == expected.size());
    FUZZ_CHECK(szedata_close(card) == 0);
    capture.end();
    return 0;
}
