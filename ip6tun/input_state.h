// State of the tunnel input plug-in: the context of one initialisation and
// the packet description a source hands back. The parse of one packet keeps
// its own in a ParseContext (decoding/parse_context.h); the module state is in
// decoding/packet_state.h.
#pragma once

#include <cstdint>

#include "plugin_api/plugin_api.h"
#include "ip6tun/decoding/packet_state.h"
#include "readers/card/card_reader.h"
#include "readers/pcap/pcap_reader.h"

struct PacketInfo {
    uint64_t timestamp_ns;
    uint32_t wire_length;      // libpcap sources only; not read
    uint32_t captured_length;
    uint16_t interface_id;
    uint16_t reserved;         // 0 from the libpcap sources; not read
};

struct TunnelInputContext;

// The three operations of a packet source, chosen at init.
using ip6tun_open_fn = int (*)(TunnelInputContext *context, char *value);
using ip6tun_read_fn = int (*)(const uint8_t **packet_out, PacketInfo *info,
                               TunnelInputContext *context);
using ip6tun_close_fn = int (*)(TunnelInputContext *context);

inline constexpr int DEVICE_PATH_SIZE = 2000;

// The sources' readers (readers/) hold the libpcap handles and the card's.
struct TunnelInputContext {
    zembrat::pcap_reader::Reader pcap_live;
    zembrat::pcap_reader::Reader pcap_offline;
    int64_t interface_id;             // negative: the card source takes it from each packet
    zembrat::card_reader::Reader card;
    char device_path[DEVICE_PATH_SIZE];
    ip6tun_read_fn get_packet;
    ip6tun_close_fn shutdown;
    int32_t link_type;                // of the frames the source delivers (DLT_*)
    int32_t record_offset;
    const uint8_t *last_packet;
    uint32_t last_payload_offset;
    uint32_t last_length;
};
