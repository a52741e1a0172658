// Reading through libpcap, for the plug-ins that do (the capture input and
// the tunnel input's libpcap sources): the live open, the link-type check,
// the capture-file read that tells damage from the end, and the kernel's
// drop counts. Header-only, so each plug-in compiles its own copy and no
// plug-in links another. Messages begin with the caller's name and ": ".
#pragma once

#include <pcap/pcap.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>

namespace zembrat::pcap_reader {

// A live read returns after at most about this long, with a packet or
// without one, so the host sees its stop flag on a quiet link too.
inline constexpr int kLiveReadTimeoutMs = 100;

// A live handle with the given snapshot length, promiscuous, reading without
// blocking (see next_live_packet). Linux's capture keeps its block ring,
// whose timer hands a block with packets over after the time-out; it holds
// about ten times more small frames during a burst than the one slot per
// frame of immediate mode. A blocking read is no use: with any time-out
// libpcap polls again and again while the ring stays empty. On failure the
// reason is written to errbuf in pcap_open_live's words.
inline pcap_t *open_live(const char *device, int snapshot_length, char *errbuf) {
    pcap_t *handle = pcap_create(device, errbuf);
    if (handle == nullptr) return nullptr;
    pcap_set_snaplen(handle, snapshot_length);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, kLiveReadTimeoutMs);
    const int status = pcap_activate(handle);
    if (status >= 0) {  // a warning (> 0) still gives a working handle
        if (pcap_setnonblock(handle, 1, errbuf) == 0) return handle;
    } else if (status == PCAP_ERROR) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %.*s", device, PCAP_ERRBUF_SIZE - 3,
                      pcap_geterr(handle));
    } else if (status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
               status == PCAP_ERROR_PROMISC_PERM_DENIED) {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s (%.*s)", device, pcap_statustostr(status),
                      PCAP_ERRBUF_SIZE - 6, pcap_geterr(handle));
    } else {
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", device, pcap_statustostr(status));
    }
    pcap_close(handle);
    return nullptr;
}

// The next packet of a handle from open_live, or null when none came within
// the time-out or a signal arrived while waiting. A packet already in the
// ring costs no system call.
inline const u_char *next_live_packet(pcap_t *handle, pcap_pkthdr *header) {
    const u_char *packet = pcap_next(handle, header);
    if (packet != nullptr) return packet;
    pollfd ready{pcap_get_selectable_fd(handle), POLLIN, 0};
    if (poll(&ready, 1, kLiveReadTimeoutMs) <= 0) return nullptr;
    return pcap_next(handle, header);
}

// Frames are parsed as Ethernet from their first byte, so any other link
// type (Linux cooked capture of `any`, raw IP, 802.11) would give "not
// taken" packets or, with suitable bytes, made-up flows. Returns true for
// Ethernet; otherwise writes why, closes the handle and returns false.
inline bool accept_link_type(pcap_t *handle, const char *name, const char *source) {
    const int type = pcap_datalink(handle);
    if (type == DLT_EN10MB) return true;
    const char *type_name = pcap_datalink_val_to_name(type);
    const char *description = pcap_datalink_val_to_description(type);
    if (type_name != nullptr)
        std::fprintf(stderr, "%s: %s: link type %s (%s) is not read, only EN10MB (Ethernet)\n",
                     name, source, type_name, description ? description : "no description");
    else
        std::fprintf(stderr, "%s: %s: link type %d is not read, only EN10MB (Ethernet)\n", name,
                     source, type);
    pcap_close(handle);
    return false;
}

// Where a capture-file reader stands: packets delivered so far, and whether
// the file has ended (or is damaged, which ends it as well).
struct FileReadState {
    uint64_t packets = 0;
    bool ended = false;
};

// The next packet of a capture file, or null once the file is over. A read
// error (a record cut short, a length libpcap refuses) is reported once and
// then ends the file; reading on after it would take packet bytes for a
// record header.
inline const u_char *next_file_packet(pcap_t *handle, FileReadState &state, pcap_pkthdr *header_out,
                                      const char *name) {
    if (state.ended) return nullptr;
    pcap_pkthdr *header = nullptr;
    const u_char *packet = nullptr;
    const int result = pcap_next_ex(handle, &header, &packet);
    if (result == 1) {
        ++state.packets;
        *header_out = *header;
        return packet;
    }
    state.ended = true;
    if (result == PCAP_ERROR)
        std::fprintf(stderr, "%s: capture file damaged after %llu packets: %s\n", name,
                     static_cast<unsigned long long>(state.packets), pcap_geterr(handle));
    return nullptr;
}

// The kernel's counts for a live handle, written when anything was dropped.
// libpcap keeps them in 32 bits, so they wrap after 2^32 packets.
inline void report_drops(pcap_t *handle, const char *name, const char *source) {
    pcap_stat stats{};
    if (pcap_stats(handle, &stats) != 0) return;
    if (stats.ps_drop == 0 && stats.ps_ifdrop == 0) return;
    std::fprintf(stderr,
                 "%s: %s: %u packets received, %u dropped by the kernel, %u dropped by the "
                 "interface\n",
                 name, source, stats.ps_recv, stats.ps_drop, stats.ps_ifdrop);
}

}  // namespace zembrat::pcap_reader
