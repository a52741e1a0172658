#include "readers/card/card_reader.h"

#include <cstdio>

#include "plugin_api/link_layer.h"
#include "sze2/sze2.h"

namespace zembrat::card_reader {
namespace {

bool read_card(Reader *reader, Packet *packet) {
    uint32_t delivery_length = 0;  // not needed: decode splits the delivery
    unsigned char *delivery = szedata_read_next(reader->handle, &delivery_length);
    if (delivery == nullptr) return false;
    unsigned char *data = nullptr, *hw = nullptr;
    uint32_t data_length = 0, hw_length = 0;
    szedata_decode_packet(delivery, &data, &hw, &data_length, &hw_length);
    sze2_hw_fields fields;
    // Only a card library breaking its own format gets here; such a delivery
    // has no time and no interface, and is dropped rather than given zeros.
    if (sze2_hw_decode(hw, hw_length, &fields) != 0 || (data == nullptr && data_length != 0)) {
        std::fprintf(stderr, "%s: szedata packet without a hardware header\n", reader->name);
        return false;
    }
    packet->data = data;
    packet->length = data_length;
    packet->timestamp_ns = fields.timestamp_ns;
    packet->interface_id =
        reader->if_id >= 0 ? static_cast<uint16_t>(reader->if_id) : fields.interface_id;
    return true;
}

void close_card(Reader *reader) {
    szedata_close(reader->handle);
    reader->handle = nullptr;  // a second close must not close a freed handle
}

// The operations of a reader that did not open, in the manner of libpcap's
// null backend.
bool read_nothing(Reader *, Packet *) { return false; }
void close_nothing(Reader *) {}

bool fail(Reader &reader, const Settings &settings, const char *what) {
    std::fprintf(stderr, "%s: %s failed\n", reader.name, what);
    if (reader.handle != nullptr && settings.on_setup_failure == OnSetupFailure::close_card) {
        szedata_close(reader.handle);
        reader.handle = nullptr;
    }
    return false;
}

}  // namespace

bool open(Reader &reader, const Settings &settings) {
    reader = Reader{nullptr, settings.if_id, settings.name, read_nothing, close_nothing};
    uint32_t interface_mask = settings.interface_mask;
    uint32_t second_mask = 0;
    reader.handle = szedata_open(settings.device_path);
    if (reader.handle == nullptr) return fail(reader, settings, "szedata_open");
    if (szedata_subscribe3(reader.handle, &interface_mask, &second_mask) != 0)
        return fail(reader, settings, "szedata subscribe");
    if (szedata_start(reader.handle) != 0) return fail(reader, settings, "szedata start");
    // A card delivers Ethernet frames: the host's parser must not go on
    // taking them for the link type of a capture opened before.
    zembrat::announce_link_type(zembrat::kLinkEthernet);
    reader.read = read_card;
    reader.close = close_card;
    return true;
}

}  // namespace zembrat::card_reader
