// libpcap packet sources: a live interface and a capture file.
#include <pcap/pcap.h>
#include <unistd.h>

#include <csignal>

#include "process-ip6tun/sources.h"

namespace {

// Frames longer than this are captured cut to it.
constexpr int kLiveSnapshotLength = 1500;

// The error text of libpcap is never shown; the buffer only satisfies the call.
using ErrorBuffer = char[PCAP_ERRBUF_SIZE];

void fill_info(const pcap_pkthdr &header, const TunnelInputContext *context, PacketInfo *info) {
    // Widen before multiplying: seconds * 10^9 overflows 32 bits.
    info->timestamp_ns = uint64_t(header.ts.tv_sec) * 1000000000u +
                         uint64_t(header.ts.tv_usec) * 1000u;
    info->wire_length = header.len;
    info->captured_length = header.caplen;
    // Low 16 bits whatever the sign: -1 gives 65535, 70000 gives 4464.
    info->interface_id = static_cast<uint16_t>(context->interface_id);
    info->reserved = 0;
}

int next_packet(pcap_t *handle, const uint8_t **packet_out, PacketInfo *info,
                const TunnelInputContext *context) {
    pcap_pkthdr header;
    *packet_out = pcap_next(handle, &header);
    if (*packet_out == nullptr) return 1;
    fill_info(header, context, info);
    return 0;
}

}  // namespace

extern "C" {

int ip6tun_init_pcap_if(TunnelInputContext *context, char *value) {
    ErrorBuffer error;
    context->pcap_live = pcap_open_live(value, kLiveSnapshotLength, 1, 0, error);
    return context->pcap_live == nullptr ? 1 : 0;
}

int ip6tun_get_packet_pcap_if(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context) {
    return next_packet(context->pcap_live, packet_out, info, context);
}

int ip6tun_init_pcap_file(TunnelInputContext *context, char *value) {
    ErrorBuffer error;
    context->pcap_offline = pcap_open_offline(value, error);
    return context->pcap_offline == nullptr ? 1 : 0;
}

// At the end of the file the reader pauses, tells the host by SIGQUIT that the
// input is over, and pauses again so the host can act before the next read.
// The file is not rewound: every later read repeats the sequence.
int ip6tun_get_packet_pcap_file(const uint8_t **packet_out, PacketInfo *info,
                                TunnelInputContext *context) {
    if (next_packet(context->pcap_offline, packet_out, info, context) == 0) return 0;
    sleep(5);
    raise(SIGQUIT);
    sleep(5);
    return 1;
}

int ip6tun_shutdown_uni(TunnelInputContext *) { return 0; }

}  // extern "C"
