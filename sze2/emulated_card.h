// The emulated card: a device is a folder under $SZE2_EMULATION_DIR, named
// like the device node, holding one capture file per DMA channel
// (channel0.pcap ... channel31.pcap). Started channels are merged by time stamp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pcap/pcap.h>

namespace sze2 {

inline constexpr uint32_t kChannels = 32;

// Appends one line to the file named by SZE2_LOG, when that is set.
void log_event(const char *format, ...) __attribute__((format(printf, 1, 2)));

class EmulatedCard {
public:
    // Null, with `reason` set, when there is no such device.
    static std::unique_ptr<EmulatedCard> open(const char *device_path, std::string &reason);
    ~EmulatedCard();
    EmulatedCard(const EmulatedCard &) = delete;
    EmulatedCard &operator=(const EmulatedCard &) = delete;

    // 0 or -1; on success the masks are written back with the granted channels.
    int subscribe(uint32_t &rx_mask, uint32_t &tx_mask, std::string &reason);
    int start(std::string &reason);
    // The next delivery in the card's buffer, or null when no started channel has one left.
    uint8_t *read_next(uint32_t &length);

private:
    struct Channel {
        pcap_t *pcap = nullptr;
        uint8_t number = 0;
        const pcap_pkthdr *head = nullptr;  // the channel's next packet, null when exhausted
        const u_char *head_data = nullptr;
    };

    explicit EmulatedCard(std::string folder) : folder_(std::move(folder)) {}
    std::string channel_path(uint32_t channel) const;
    uint32_t present_channels() const;
    static std::string unusable(const std::string &path);
    void advance(Channel &channel);
    void stop();

    std::string folder_;
    uint32_t rx_mask_ = 0;
    bool started_ = false;
    std::vector<Channel> channels_;  // started channels, in channel order
    std::vector<uint8_t> buffer_;    // the card's delivery buffer, reused for every packet
};

}  // namespace sze2
