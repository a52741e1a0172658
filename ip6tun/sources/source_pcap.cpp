// libpcap packet sources: a live interface and a capture file, each through
// the shared libpcap reader (readers/pcap/).
#include "ip6tun/sources/sources.h"

namespace {

// Frames longer than this are captured cut to it.
constexpr int kLiveSnapshotLength = 1500;

constexpr const char *kName = "IP6TUN";  // messages begin "IP6TUN: "

// libpcap's error text is never shown (a source that does not open writes
// nothing); the buffer only satisfies the call.
using ErrorBuffer = char[PCAP_ERRBUF_SIZE];

// The frames are parsed by the link type the reader found.
int opened(zembrat::pcap_reader::Opened result, const zembrat::pcap_reader::Reader &reader,
           TunnelInputContext *context) {
    if (result != zembrat::pcap_reader::Opened::ok) return 1;
    context->link_type = reader.link_type;
    return 0;
}

}  // namespace

extern "C" {

int ip6tun_init_pcap_if(TunnelInputContext *context, char *value) {
    ErrorBuffer error;
    return opened(zembrat::pcap_reader::open_live(context->pcap_live, value, kLiveSnapshotLength,
                                                  kName, error),
                  context->pcap_live, context);
}

// A read with nothing to deliver within the read time-out returns 1, so the
// host sees its stop flag on a quiet link too. An interface that
// disappeared is reported once ("IP6TUN: IFACE: ...") and then ends like a
// capture file, with the pauses and SIGQUIT.
int ip6tun_get_packet_pcap_if(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context) {
    zembrat::pcap_reader::Reader &reader = context->pcap_live;
    return ip6tun::deliver_packet(reader, reader.read(&reader), packet_out, info, context);
}

int ip6tun_shutdown_pcap_if(TunnelInputContext *context) {
    context->pcap_live.close(&context->pcap_live);
    return 0;
}

int ip6tun_init_pcap_file(TunnelInputContext *context, char *value) {
    ErrorBuffer error;
    return opened(zembrat::pcap_reader::open_file(context->pcap_offline, value, kName, error),
                  context->pcap_offline, context);
}

// At the end of the file (or after its damage) the reader has paused,
// raised SIGQUIT and paused again before this returns 1, on every later
// read too.
int ip6tun_get_packet_pcap_file(const uint8_t **packet_out, PacketInfo *info,
                                TunnelInputContext *context) {
    return ip6tun::read_pcap_file(packet_out, info, context);
}

int ip6tun_shutdown_uni(TunnelInputContext *) { return 0; }

}  // extern "C"
