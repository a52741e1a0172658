#include "readers/pcap/pcap_reader.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "plugin_api/link_layer.h"

namespace zembrat::pcap_reader {
namespace {

// What ends an input: after a pause the reader tells the host by SIGQUIT
// that the input is over and pauses again so the host can act before the
// next read. Nothing is rewound or reopened, so every later read repeats
// the sequence.
const u_char *read_over(Reader *) {
    sleep(kEndOfFileWaitSeconds);
    raise(SIGQUIT);
    sleep(kEndOfFileWaitSeconds);
    return nullptr;
}

// A live handle that fails (libpcap's -1: the interface disappeared) will
// never deliver again: the reason is written once, in libpcap's words, and
// from the next read on the input ends as a capture file ends. This read
// reports no packet at once, as a quiet live read does, so the host has
// seen its live input idle before the end-of-input signal comes and can
// tell a lost interface from the end of a file.
const u_char *live_failed(Reader *reader) {
    std::fprintf(stderr, "%s: %s: %s\n", reader->name, reader->source, pcap_geterr(reader->handle));
    reader->read = read_over;
    return nullptr;
}

// The next packet of a live handle, or none when none came within the
// time-out or a signal arrived while waiting. A packet already in the ring
// costs no system call.
const u_char *read_live(Reader *reader) {
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int result = pcap_next_ex(reader->handle, &header, &data);
    if (result == 0) {
        pollfd ready{pcap_get_selectable_fd(reader->handle), POLLIN, 0};
        if (poll(&ready, 1, kLiveReadTimeoutMs) <= 0) return nullptr;
        result = pcap_next_ex(reader->handle, &header, &data);
    }
    if (result == 1) {
        reader->header = header;
        return data;
    }
    return result == PCAP_ERROR ? live_failed(reader) : nullptr;
}

// The kernel's counts for a live handle, written when anything was dropped.
// libpcap keeps them in 32 bits, so they wrap after 2^32 packets.
void close_live(Reader *reader) {
    pcap_stat stats{};
    if (pcap_stats(reader->handle, &stats) != 0) return;
    if (stats.ps_drop == 0 && stats.ps_ifdrop == 0) return;
    std::fprintf(stderr,
                 "%s: %s: %u packets received, %u dropped by the kernel, %u dropped by the "
                 "interface\n",
                 reader->name, reader->source, stats.ps_recv, stats.ps_drop, stats.ps_ifdrop);
}

void close_file(Reader *) {}

// The operations of a reader that did not open, in the manner of libpcap's
// null backend.
const u_char *read_nothing(Reader *) { return nullptr; }
void close_nothing(Reader *) {}

// The handle and a capture file's buffer, given back: pcap_close closes the
// file's stream, which leaves the buffer to its owner.
void release(Reader &reader) {
    pcap_close(reader.handle);
    std::free(reader.file_buffer);
    reader.handle = nullptr;
    reader.header = nullptr;  // it was in the handle
    reader.file_buffer = nullptr;
}

void start(Reader &reader, pcap_t *handle, const char *name, const char *source, char *file_buffer = nullptr) {
    reader = Reader{handle, nullptr, name, source, zembrat::kLinkEthernet, 0, read_nothing, close_nothing,
                    file_buffer};
}

// Frames are parsed from their first byte as their link type says, by the
// tunnel plug-in's walk and by the host's parser, which is told the type
// here. Every host parses Ethernet; Linux cooked frames (`any`) are taken
// when the host says it parses them too. Any other link type (raw IP,
// 802.11), or cooked frames for a host that parses Ethernet alone, would
// give "not taken" packets or, with suitable bytes, made-up flows.
Opened keep_if_walked(Reader &reader, read_op read, close_op close) {
    const int type = pcap_datalink(reader.handle);
    if (zembrat::is_walked_link_type(type) && zembrat::announce_link_type(type)) {
        reader.link_type = type;
        reader.read = read;
        reader.close = close;
        return Opened::ok;
    }
    // What this host takes instead: with the service, every type the walk reads.
    const char *read_instead =
        zembrat::link_type_service() != nullptr && !zembrat::is_walked_link_type(type)
            ? "EN10MB (Ethernet), LINUX_SLL and LINUX_SLL2 (Linux cooked)"
            : "EN10MB (Ethernet)";
    const char *type_name = pcap_datalink_val_to_name(type);
    const char *description = pcap_datalink_val_to_description(type);
    if (type_name != nullptr)
        std::fprintf(stderr, "%s: %s: link type %s (%s) is not read, only %s\n", reader.name,
                     reader.source, type_name, description ? description : "no description",
                     read_instead);
    else
        std::fprintf(stderr, "%s: %s: link type %d is not read, only %s\n", reader.name,
                     reader.source, type, read_instead);
    release(reader);
    return Opened::link_type_not_read;
}

// Linux's capture keeps its block ring, whose timer hands a block with
// packets over after the time-out; it holds about ten times more small
// frames during a burst than the one slot per frame of immediate mode. The
// handle reads without blocking (read_live polls): with any time-out a
// blocking read polls again and again while the ring stays empty. On
// failure the reason is written to `error` in pcap_open_live's words.
pcap_t *activate_live(const char *device, int snapshot_length, char *error) {
    pcap_t *handle = pcap_create(device, error);
    if (handle == nullptr) return nullptr;
    pcap_set_snaplen(handle, snapshot_length);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, kLiveReadTimeoutMs);
    const int status = pcap_activate(handle);
    if (status >= 0) {  // a warning (> 0) still gives a working handle
        if (pcap_setnonblock(handle, 1, error) == 0) return handle;
    } else if (status == PCAP_ERROR) {
        std::snprintf(error, PCAP_ERRBUF_SIZE, "%s: %.*s", device, PCAP_ERRBUF_SIZE - 3,
                      pcap_geterr(handle));
    } else if (status == PCAP_ERROR_NO_SUCH_DEVICE || status == PCAP_ERROR_PERM_DENIED ||
               status == PCAP_ERROR_PROMISC_PERM_DENIED) {
        std::snprintf(error, PCAP_ERRBUF_SIZE, "%s: %s (%.*s)", device, pcap_statustostr(status),
                      PCAP_ERRBUF_SIZE - 6, pcap_geterr(handle));
    } else {
        std::snprintf(error, PCAP_ERRBUF_SIZE, "%s: %s", device, pcap_statustostr(status));
    }
    pcap_close(handle);
    return nullptr;
}

}  // namespace

// The next packet of a capture file, the file's read operation. A read
// error (a record cut short, a length libpcap refuses, a time stamp
// fraction out of range) is reported once and then ends the file; reading
// on after it would take packet bytes for a record header. At the end the
// input ends (read_over), on this and every later read.
const u_char *read_file(Reader *reader) { return next_file_packet(reader); }

const u_char *file_over(Reader *reader, int result) {
    reader->read = read_over;
    // libpcap's own words for a record cut short or a file it cannot read
    // past (a pcapng file whose interfaces differ in their link type or
    // snapshot length, as mergecap writes them); damage for the check it
    // does not make (a packet whose time stamp fraction is out of range).
    const unsigned long long packets = reader->packets;
    if (result == 1)
        std::fprintf(stderr, "%s: %s: capture file damaged after %llu packets: time stamp fraction out of range\n",
                     reader->name, reader->source, packets);
    else if (result == PCAP_ERROR)
        std::fprintf(stderr, "%s: %s: libpcap stopped after %llu packets: %s\n", reader->name, reader->source,
                     packets, pcap_geterr(reader->handle));
    if ((result == 1 || result == PCAP_ERROR) && zembrat_capture_incomplete != nullptr) zembrat_capture_incomplete();
    // Nothing reads the file again: it is closed now rather than at the end
    // of the process, so a host that reads one file after another holds
    // one file and one buffer at a time.
    release(*reader);
    return read_over(reader);
}

Opened open_live(Reader &reader, const char *device, int snapshot_length, const char *name,
                 char *error) {
    start(reader, activate_live(device, snapshot_length, error), name, device);
    if (reader.handle == nullptr) return Opened::failed;
    return keep_if_walked(reader, read_live, close_live);
}

bool live_opens(const char *device, int snapshot_length, char *error) {
    pcap_t *handle = activate_live(device, snapshot_length, error);
    if (handle == nullptr) return false;
    pcap_close(handle);
    return true;
}

Opened open_file(Reader &reader, const char *path, const char *name, char *error) {
    char *buffer = nullptr;
    pcap_t *handle = open_capture_file(path, error, &buffer);
    start(reader, handle, name, path, buffer);
    if (reader.handle == nullptr) return Opened::failed;
    return keep_if_walked(reader, read_file, close_file);
}

}  // namespace zembrat::pcap_reader
