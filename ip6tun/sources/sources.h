// The packet sources of the tunnel input: a live interface and a capture file
// through libpcap, and the DMA channels of a card through libsze2, each over
// the reader the plain input plug-ins use too (readers/). Each is a table of
// three operations (open, read, close) that init stores in the context; see
// input_state.h for their types.
#pragma once

#include "ip6tun/input_state.h"

extern "C" {
int ip6tun_init_pcap_if(TunnelInputContext *context, char *value);
int ip6tun_get_packet_pcap_if(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context);
// Close operation of the live source: writes the kernel's drop counts when
// anything was dropped; the handle stays open.
int ip6tun_shutdown_pcap_if(TunnelInputContext *context);

int ip6tun_init_pcap_file(TunnelInputContext *context, char *value);
int ip6tun_get_packet_pcap_file(const uint8_t **packet_out, PacketInfo *info,
                                TunnelInputContext *context);

int ip6tun_init_dmacard(TunnelInputContext *context, char *value);
int ip6tun_get_packet_dmacard(const uint8_t **packet_out, PacketInfo *info,
                              TunnelInputContext *context);
int ip6tun_shutdown_dmacard(TunnelInputContext *context);

// Close operation of the capture file: nothing (the reader closed the file
// at its end).
int ip6tun_shutdown_uni(TunnelInputContext *context);
}

// The DMA channel mask of a `dmacard` value: the leading base-10 integer
// (optional white space and sign, then digits), 0 when there is none; what
// follows it is ignored. The number is taken modulo 2^32, so "-1" is every
// channel and a run of digits too long for 64 bits still gives its low bits.
// A value that reads as 0 selects no channel, and the card source refuses
// it at open with "IP6TUN: dmacard mask '...' selects no DMA channel ...".
uint32_t ip6tun_dmacard_mask(const char *value);

namespace ip6tun {

// A libpcap source's packet (`packet`, the reader's latest read, or null) as
// the read operations hand it back.
inline int deliver_packet(const zembrat::pcap_reader::Reader &reader, const u_char *packet,
                          const uint8_t **packet_out, PacketInfo *info,
                          const TunnelInputContext *context) {
    *packet_out = packet;
    if (packet == nullptr) return 1;
    const pcap_pkthdr &header = *reader.header;
    info->timestamp_ns = zembrat::pcap_reader::timestamp_ns(header);
    info->wire_length = header.len;
    info->captured_length = header.caplen;
    // Low 16 bits whatever the sign: -1 gives 65535, 70000 gives 4464.
    info->interface_id = static_cast<uint16_t>(context->interface_id);
    info->reserved = 0;
    return 0;
}

// ip6tun_get_packet_pcap_file itself, inline: plugin_input_get_flow reads
// the capture file, the common source, without the indirect calls.
inline int read_pcap_file(const uint8_t **packet_out, PacketInfo *info,
                          TunnelInputContext *context) {
    zembrat::pcap_reader::Reader &reader = context->pcap_offline;
    return deliver_packet(reader, zembrat::pcap_reader::read_file_packet(&reader), packet_out, info,
                          context);
}

}  // namespace ip6tun
