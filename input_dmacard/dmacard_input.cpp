// dmacard_input_plugin: reads packets from a card's DMA channels through
// libsze2 and hands each, where the card delivered it, to the host's parser.
#include "input_dmacard/dmacard_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input_dmacard/card_params.h"
#include "plugin_api/input_contract.h"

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

    // A card that could not be started is closed again (the reader's rule),
    // so no half-set-up device stays held by a plug-in that did not start.
    if (!zembrat::card_reader::open(*context, {dmacard_input_desc.name, device_path, if_mask,
                                               context->if_id}))
        return fail(context), nullptr;
    return context;
}

// One read, one decode, one host parse. The host's result is returned as it
// is, kDeclined included; kPlainNoPacket with the record untouched when no
// packet is ready.
ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *ctx, void *record) {
    auto *context = static_cast<CardInputContext *>(ctx);
    zembrat::card_reader::Packet packet;
    if (!context->read(context, &packet)) return zembrat::input::kPlainNoPacket;
    // The time goes in before the parse, the count and the interface after
    // it: that is this plug-in's documented order, not a guard. The stand-in
    // host's parser neither reads nor writes these fields; the order is kept
    // for a host whose parser looks at the record, so that it sees what it
    // always saw.
    zembrat::input::stamp_time(record, packet.timestamp_ns);
    const uint64_t result = record_process_packet(packet.data, packet.length, record);
    zembrat::input::stamp_packet(record);
    zembrat::input::stamp_interface(record, packet.interface_id);
    return result;
}

}  // extern "C"
