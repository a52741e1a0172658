// The one card reader, behind the card input and the tunnel input's
// `dmacard` source: it opens a card's device, subscribes to a set of its
// DMA channels, starts it, and reads and decodes one packet at a time.
// Every message it writes begins with the caller's name and ": ".
#pragma once

#include <cstdint>

struct szedata;

namespace zembrat::card_reader {

// One packet; its bytes stay in the card library's buffer until the next read.
struct Packet {
    const uint8_t *data;
    uint32_t length;
    uint64_t timestamp_ns;  // seconds * 10^9 + nanoseconds of the hardware header
    uint16_t interface_id;  // by the reader's if_id rule
};

struct Reader;

// The operations, in libpcap's style: one type each, filled in by open (a
// reader that did not open has ones that deliver nothing and close nothing).
//
// read: the next packet, or false when the card has none ready (at once,
// without waiting) or handed back a delivery without a readable hardware
// header (written as "NAME: szedata packet without a hardware header").
using read_op = bool (*)(Reader *reader, Packet *packet);
// close: closes the card; a second close does nothing.
using close_op = void (*)(Reader *reader);

// The reader's state. The card input's context is this state, so its first
// two fields are that context's published ones, in their order.
struct Reader {
    szedata *handle;  // open, subscribed and started
    // The interface number of every packet, its low 16 bits; a negative one
    // takes each packet's own, byte 3 of its hardware header.
    int32_t if_id;
    const char *name;  // the caller's name, which begins every message
    read_op read;
    close_op close;
};

// After a failed subscribe or start the card is closed again, so that an
// input that did not start holds no half-set-up device. The tunnel input's
// `dmacard` source is documented to leave it open, and keeps doing so.
enum class OnSetupFailure { close_card, keep_open };

struct Settings {
    const char *name;
    const char *device_path;
    uint32_t interface_mask;  // bit i: DMA channel i (the second mask is always 0)
    int32_t if_id;
    OnSetupFailure on_setup_failure = OnSetupFailure::close_card;
};

// Opens, subscribes and starts the card. On a failure writes
// "NAME: szedata_open failed", "NAME: szedata subscribe failed" or
// "NAME: szedata start failed" and returns false.
bool open(Reader &reader, const Settings &settings);

}  // namespace zembrat::card_reader
