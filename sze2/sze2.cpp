// The C boundary of the card library: each entry point converts its arguments,
// calls the emulated card and lets no exception cross.
#include "sze2/sze2.h"

#include <new>
#include <string>

#include "sze2/delivery.h"
#include "sze2/emulated_card.h"

// The opaque handle behind the C interface; it is the card's sole owner.
struct szedata {
    std::unique_ptr<sze2::EmulatedCard> card;
};

extern "C" {

struct szedata *szedata_open(const char *device_path) {
    try {
        std::string reason;
        auto card = sze2::EmulatedCard::open(device_path, reason);
        if (!card) {
            sze2::log_event("open %s failed: %s", device_path ? device_path : "(null)",
                            reason.c_str());
            return nullptr;
        }
        sze2::log_event("open %s", device_path);
        return new szedata{std::move(card)};
    } catch (...) {
        return nullptr;
    }
}

int szedata_close(struct szedata *handle) {
    if (!handle) return -1;
    sze2::log_event("close");
    // Destroys the card too, which closes its capture files and frees the buffer that packets from
    // szedata_read_next point into.
    delete handle;
    return 0;
}

int szedata_subscribe3(struct szedata *handle, uint32_t *rx_mask, uint32_t *tx_mask) {
    if (!handle || !rx_mask || !tx_mask) return -1;
    try {
        // Copied first because a successful subscribe overwrites both masks, and the log is to
        // show what was asked for. With files for channels 0 and 2 only, a request of 7 comes back
        // as 5 but is logged as 7.
        const uint32_t rx = *rx_mask, tx = *tx_mask;
        std::string reason;
        const int rc = handle->card->subscribe(*rx_mask, *tx_mask, reason);
        if (rc != 0)
            sze2::log_event("subscribe %u %u failed: %s", rx, tx, reason.c_str());
        else
            sze2::log_event("subscribe %u %u", rx, tx);
        return rc;
    } catch (...) {
        return -1;
    }
}

// A successful repeat call starts over: the card closes its open captures and reads them from the
// first packet.
int szedata_start(struct szedata *handle) {
    if (!handle) return -1;
    try {
        std::string reason;
        const int rc = handle->card->start(reason);
        if (rc != 0)
            sze2::log_event("start failed: %s", reason.c_str());
        else
            sze2::log_event("start");
        return rc;
    } catch (...) {
        return -1;
    }
}

// Null with length 0 stands alike for a null handle, a card not started, exhausted channels and a
// failed allocation.
unsigned char *szedata_read_next(struct szedata *handle, uint32_t *length) {
    uint32_t got = 0;
    unsigned char *packet = nullptr;
    if (handle) {
        try {
            packet = handle->card->read_next(got);
        } catch (...) {  // only a frame larger than any before can allocate
            // The card grows its buffer before it advances the channel, so the frame stays at the
            // head and the next read tries it again.
            packet = nullptr;
            got = 0;
        }
    }
    if (length) *length = got;
    return packet;
}

int szedata_decode_packet(unsigned char *packet, unsigned char **data, unsigned char **hw_header,
                          uint32_t *data_length, uint32_t *hw_header_length) {
    // The packet's size is not passed in, so `packet` must be null or point to a complete delivery
    // prefix.
    const auto d = sze2::split_delivery(packet);
    if (data) *data = d ? d->data : nullptr;
    if (hw_header) *hw_header = d ? d->hw_header : nullptr;
    if (data_length) *data_length = d ? d->data_length : 0;
    if (hw_header_length) *hw_header_length = d ? d->hw_header_length : 0;
    return d ? 0 : -1;
}

}  // extern "C"
