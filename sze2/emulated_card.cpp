#include "sze2/emulated_card.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sze2/delivery.h"

namespace sze2 {

namespace {

// A switch is on when its variable is set to anything but "" or "0".
bool switch_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first buffer fits any frame a capture file of usual snapshot length holds;
// a larger frame grows it once.
constexpr size_t kInitialFrameCapacity = 262144;

}  // namespace

void log_event(const char *format, ...) {
    const char *path = std::getenv("SZE2_LOG");
    if (!path || !*path) return;
    FILE *f = std::fopen(path, "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

std::unique_ptr<EmulatedCard> EmulatedCard::open(const char *device_path, std::string &reason) {
    const char *root = std::getenv("SZE2_EMULATION_DIR");
    if (!root || !*root) {
        reason = "SZE2_EMULATION_DIR is not set";
        return nullptr;
    }
    if (!device_path) {
        reason = "no device path";
        return nullptr;
    }
    // Only the node's own name counts, so no path can reach outside the folder.
    const char *slash = std::strrchr(device_path, '/');
    const std::string name = slash ? slash + 1 : device_path;
    if (name.empty() || name == "." || name == "..") {
        reason = "not a device name";
        return nullptr;
    }
    std::string folder = std::string(root) + "/" + name;
    if (!is_directory(folder)) {
        reason = "no device folder " + name;
        return nullptr;
    }
    return std::unique_ptr<EmulatedCard>(new EmulatedCard(std::move(folder)));
}

EmulatedCard::~EmulatedCard() { stop(); }

std::string EmulatedCard::channel_path(uint32_t channel) const {
    char name[32];
    std::snprintf(name, sizeof name, "/channel%u.pcap", channel);
    return folder_ + name;
}

uint32_t EmulatedCard::present_channels() const {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kChannels; ++i)
        if (is_file(channel_path(i))) mask |= uint32_t{1} << i;
    return mask;
}

int EmulatedCard::subscribe(uint32_t &rx_mask, uint32_t &tx_mask, std::string &reason) {
    if (switch_on("SZE2_FAIL_SUBSCRIBE")) {
        reason = "SZE2_FAIL_SUBSCRIBE is on";
        return -1;
    }
    rx_mask_ = rx_mask;
    // Granted: the asked-for channels that carry traffic; the emulation has no
    // channels of the second kind.
    rx_mask = rx_mask_ & present_channels();
    tx_mask = 0;
    return 0;
}

void EmulatedCard::stop() {
    for (Channel &c : channels_)
        if (c.pcap) pcap_close(c.pcap);
    channels_.clear();
    started_ = false;
}

// Why a subscribed channel's entry cannot be a channel: "" when it is a
// regular file, which libpcap then opens.
std::string EmulatedCard::unusable(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a folder, not a capture file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return "";
}

int EmulatedCard::start(std::string &reason) {
    if (switch_on("SZE2_FAIL_START")) {
        reason = "SZE2_FAIL_START is on";
        return -1;
    }
    stop();
    // A subscribed channel without a file is one this card does not have
    // (subscribe grants only the others) and carries no traffic. Anything
    // else that cannot deliver the card's traffic fails the start, with
    // the reason on standard error and in the log: an entry that is no
    // file (a folder, /dev/null), a file libpcap cannot read, a link type
    // other than Ethernet (a card delivers nothing else), and a
    // subscription of which no channel has a file, which would read
    // nothing for ever.
    auto fail = [&](std::string why) {
        reason = std::move(why);
        std::fprintf(stderr, "sze2: %s\n", reason.c_str());
        stop();
        return -1;
    };
    for (uint32_t i = 0; i < kChannels; ++i) {
        if (!(rx_mask_ & (uint32_t{1} << i))) continue;
        const std::string path = channel_path(i);
        const std::string name = path.substr(folder_.size() + 1);
        if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) continue;
        if (const std::string why = unusable(path); !why.empty()) return fail(name + ": " + why);
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        // Nanosecond precision: libpcap scales microsecond files up.
        pcap_t *p = pcap_open_offline_with_tstamp_precision(path.c_str(),
                                                            PCAP_TSTAMP_PRECISION_NANO, errbuf);
        if (!p) return fail(name + ": " + errbuf);
        channels_.push_back(Channel{p, static_cast<uint8_t>(i), nullptr, nullptr});
        const int type = pcap_datalink(p);
        if (type != DLT_EN10MB) {
            const char *type_name = pcap_datalink_val_to_name(type);
            return fail(name + ": link type " + (type_name ? type_name : std::to_string(type)) +
                        " is not delivered, only EN10MB (Ethernet)");
        }
        advance(channels_.back());
    }
    if (channels_.empty())
        return fail("no subscribed channel has a file (mask " + std::to_string(rx_mask_) + ")");
    if (buffer_.size() < kDeliveryPrefix + kHwHeaderLength + kInitialFrameCapacity)
        buffer_.resize(kDeliveryPrefix + kHwHeaderLength + kInitialFrameCapacity);
    started_ = true;
    return 0;
}

void EmulatedCard::advance(Channel &c) {
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    const int rc = pcap_next_ex(c.pcap, &header, &data);
    // A fraction outside one second (libpcap hands a stored 2^31 or more back
    // negative) would stamp the packet in a later second and misorder the
    // channels: that is damage too.
    if (rc == 1 && (header->ts.tv_usec < 0 || header->ts.tv_usec >= 1000000000)) {
        std::fprintf(stderr, "sze2: channel%u.pcap: time stamp fraction out of range\n",
                     unsigned{c.number});
    } else if (rc == 1) {
        c.head = header;
        c.head_data = data;
        return;
    } else if (rc == -1) {  // a damaged file ends its channel, and says so
        std::fprintf(stderr, "sze2: channel%u.pcap: %s\n", unsigned{c.number}, pcap_geterr(c.pcap));
    }
    c.head = nullptr;
    c.head_data = nullptr;
}

uint8_t *EmulatedCard::read_next(uint32_t &length) {
    length = 0;
    if (!started_) return nullptr;
    for (;;) {
        // Earliest time stamp first; on a tie the lower channel.
        Channel *next = nullptr;
        for (Channel &c : channels_) {
            if (!c.head) continue;
            if (!next || c.head->ts.tv_sec < next->head->ts.tv_sec ||
                (c.head->ts.tv_sec == next->head->ts.tv_sec &&
                 c.head->ts.tv_usec < next->head->ts.tv_usec))
                next = &c;
        }
        if (!next) return nullptr;

        const uint32_t caplen = next->head->caplen;
        const uint64_t need = uint64_t{kDeliveryPrefix} + kHwHeaderLength + caplen;
        if (need > UINT32_MAX) {  // cannot be described by the delivery's u32 length
            std::fprintf(stderr, "sze2: channel%u.pcap: frame of %u bytes skipped\n",
                         unsigned{next->number}, caplen);
            advance(*next);
            continue;
        }
        if (need > buffer_.size()) buffer_.resize(need);
        uint8_t *out = buffer_.data();
        // A nanosecond-precision handle keeps nanoseconds in tv_usec.
        write_delivery_header(out, caplen, next->number,
                              static_cast<uint32_t>(next->head->ts.tv_sec),
                              static_cast<uint32_t>(next->head->ts.tv_usec), next->head->len);
        std::memcpy(out + kDeliveryPrefix + kHwHeaderLength, next->head_data, caplen);
        advance(*next);
        length = static_cast<uint32_t>(need);
        return out;
    }
}

}  // namespace sze2
