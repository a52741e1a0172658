// dmacard_input_plugin: reads packets from a card's DMA channels through
// libsze2 and hands each, where the card delivered it, to the host's parser.
#include "input_dmacard/dmacard_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input_dmacard/card_params.h"
#include "plugin_api/record_field.h"
#include "sze2/sze2.h"

namespace {

void fail(CardInputContext *context) { std::free(context); }

}  // namespace

extern "C" {

const int32_t plugin_type = PLUGIN_KIND_INPUT;  // exported by its declaration

const PluginDescriptor dmacard_input_desc = {
    "input-dmacard",
    "DMACARD input plugin\n"
    "Parameters (delimited by ','):\n"
    " if=value, virtual interfaces mask, default 255\n"
    " card=value, COMBO card to use (0-9), default 0\n"
    " id=value, common interface ID for all input interfaces, set automatically by default",
    0,
};

ZEMBRAT_EXPORT const PluginDescriptor *plugin_input_desc(void) { return &dmacard_input_desc; }

ZEMBRAT_EXPORT void *plugin_input_init(char *params, void * /*registry*/, void * /*reserved*/,
                                       int32_t /*record_offset*/) {
    char device_path[] = "/dev/szedataII0";
    uint32_t if_mask = 255;
    uint32_t second_mask = 0;

    auto *context = static_cast<CardInputContext *>(std::malloc(sizeof(CardInputContext)));
    if (context == nullptr) return nullptr;
    context->handle = nullptr;
    context->if_id = -1;

    // Fields split in place at commas; empty fields are skipped, blanks are kept.
    for (char *field = params; field != nullptr && *field != '\0';) {
        char *comma = std::strchr(field, ',');
        if (comma != nullptr) *comma = '\0';
        if (*field != '\0') {
            if (std::strncmp(field, "card=", 5) == 0) {
                const uint32_t card = get_card_number(field + 5);
                if (card == UINT32_MAX) return fail(context), nullptr;
                device_path[sizeof device_path - 2] = static_cast<char>('0' + card);
            } else if (std::strncmp(field, "if=", 3) == 0) {
                if_mask = get_if_mask(field + 3);
                if (if_mask == 0) return fail(context), nullptr;
            } else if (std::strncmp(field, "id=", 3) == 0) {
                int failed = 0;
                context->if_id = get_if_id(field + 3, &failed);
                if (failed) return fail(context), nullptr;
            } else {
                std::fprintf(stderr, "%s: unknown parameter (%s)\n", dmacard_input_desc.name,
                             field);
                return fail(context), nullptr;
            }
        }
        field = comma != nullptr ? comma + 1 : nullptr;
    }

    context->handle = szedata_open(device_path);
    if (context->handle == nullptr) {
        std::fprintf(stderr, "%s: szedata_open failed\n", dmacard_input_desc.name);
        return fail(context), nullptr;
    }
    // A card that could not be started is closed again, so no half-set-up
    // device stays held by a plug-in that did not start.
    if (szedata_subscribe3(context->handle, &if_mask, &second_mask) != 0) {
        std::fprintf(stderr, "%s: szedata subscribe failed\n", dmacard_input_desc.name);
        szedata_close(context->handle);
        return fail(context), nullptr;
    }
    if (szedata_start(context->handle) != 0) {
        std::fprintf(stderr, "%s: szedata start failed\n", dmacard_input_desc.name);
        szedata_close(context->handle);
        return fail(context), nullptr;
    }
    return context;
}

// One read, one decode, one host parse. The host's result is returned as it
// is, 0 included; 0 with the record untouched when no packet is ready.
ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *ctx, void *record) {
    auto *context = static_cast<CardInputContext *>(ctx);
    uint32_t length = 0;
    unsigned char *packet = szedata_read_next(context->handle, &length);
    if (packet == nullptr) return 0;

    unsigned char *data = nullptr, *hw_header = nullptr;
    uint32_t data_length = 0, hw_header_length = 0;
    szedata_decode_packet(packet, &data, &hw_header, &data_length, &hw_header_length);
    sze2_hw_fields hw;
    if (sze2_hw_decode(hw_header, hw_header_length, &hw) != 0 ||
        (data == nullptr && data_length != 0)) {
        // Only a card library breaking its own format gets here.
        std::fprintf(stderr, "%s: szedata packet without a hardware header\n",
                     dmacard_input_desc.name);
        return 0;
    }

    // Stamped before the parse, so the host sees the packet's time.
    zembrat::set_record_field<uint64_t>(record, FR_TIME_FIRST, hw.timestamp_ns);
    zembrat::set_record_field<uint64_t>(record, FR_TIME_LAST, hw.timestamp_ns);
    const uint64_t result = record_process_packet(data, data_length, record);
    zembrat::set_record_field<uint32_t>(record, FR_PACKETS, 1);
    zembrat::set_record_field<uint16_t>(
        record, FR_INTERFACE_ID,
        context->if_id >= 0 ? static_cast<uint16_t>(context->if_id) : hw.interface_id);
    return result;
}

}  // extern "C"
