// libpcap packet sources: a live interface and a capture file.
#include <pcap/pcap.h>
#include <unistd.h>

#include <csignal>

#include "plugin_api/pcap_reader.h"
#include "ip6tun/sources/sources.h"

namespace {

// Frames longer than this are captured cut to it.
constexpr int kLiveSnapshotLength = 1500;

constexpr const char *kName = "IP6TUN";  // messages begin "IP6TUN: "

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

// A handle that opened but carries no Ethernet frames is refused (and closed).
int keep_if_ethernet(pcap_t *&handle, TunnelInputContext *context, const char *value) {
    if (handle == nullptr) return 1;
    if (!zembrat::pcap_reader::accept_link_type(handle, kName, value)) {
        handle = nullptr;
        return 1;
    }
    context->pcap_source = value;
    return 0;
}

}  // namespace

extern "C" {

int ip6tun_init_pcap_if(TunnelInputContext *context, char *value) {
    ErrorBuffer error;
    context->pcap_live = zembrat::pcap_reader::open_live(value, kLiveSnapshotLength, error);
    return keep_if_ethernet(context->pcap_live, context, value);
}

// A read with nothing to deliver within the read time-out returns 1, so the
// host sees its stop flag on a quiet link too.
int ip6tun_get_packet_pcap_if(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context) {
    pcap_pkthdr header;
    *packet_out = zembrat::pcap_reader::next_live_packet(context->pcap_live, &header);
    if (*packet_out == nullptr) return 1;
    fill_info(header, context, info);
    return 0;
}

int ip6tun_shutdown_pcap_if(TunnelInputContext *context) {
    zembrat::pcap_reader::report_drops(context->pcap_live, kName, context->pcap_source);
    return 0;
}

int ip6tun_init_pcap_file(TunnelInputContext *context, char *value) {
    ErrorBuffer error;
    context->pcap_offline = pcap_open_offline(value, error);
    context->pcap_file = {};
    return keep_if_ethernet(context->pcap_offline, context, value);
}

// At the end of the file the reader pauses, tells the host by SIGQUIT that the
// input is over, and pauses again so the host can act before the next read.
// A damaged file is reported once and then ends the same way. The file is
// not rewound: every later read repeats the sequence.
int ip6tun_get_packet_pcap_file(const uint8_t **packet_out, PacketInfo *info,
                                TunnelInputContext *context) {
    pcap_pkthdr header;
    *packet_out = zembrat::pcap_reader::next_file_packet(context->pcap_offline, context->pcap_file,
                                                        &header, kName);
    if (*packet_out != nullptr) {
        fill_info(header, context, info);
        return 0;
    }
    sleep(5);
    raise(SIGQUIT);
    sleep(5);
    return 1;
}

int ip6tun_shutdown_uni(TunnelInputContext *) { return 0; }

}  // extern "C"
