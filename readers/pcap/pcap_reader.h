// The one libpcap reader, behind the capture input and the tunnel input's
// `pcap_if` and `pcap_file` sources: it opens a live interface or a capture
// file, takes Ethernet and, where the host parses them, Linux cooked frames
// (telling the host which; any other link type is refused), reads one
// packet at a time, ends a capture file (a damaged one too) and a live
// interface that disappeared with the file readers' signal sequence, and
// writes a live interface's drop counts when it is closed.
// Every message it writes begins with the caller's name and ": "; the
// message for a source that does not open is the caller's own.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

// A host may define this, exported, to learn that a capture file ended
// where libpcap could not read on, not at its end; the reader has written
// libpcap's reason. Weak: a host without it loads the plug-ins as before.
extern "C" [[gnu::weak, gnu::visibility("default")]] void zembrat_capture_incomplete(void);

namespace zembrat::pcap_reader {

// A live read returns after at most about this long, with a packet or
// without one, so the host sees its stop flag on a quiet link too.
inline constexpr int kLiveReadTimeoutMs = 100;
// At the end of a capture file: the waits before and after SIGQUIT.
inline constexpr unsigned kEndOfFileWaitSeconds = 5;

struct Reader;

// The operations, in libpcap's own style: one type each, filled in by the
// open call for the kind of source (a reader that did not open has ones
// that deliver nothing and write nothing).
//
// read: the next packet's bytes, which stay in libpcap's buffer until the
// next read, with its libpcap header at reader->header; or null for none:
// for a live interface, nothing came within the read time-out or a signal
// came; for a capture file, the file is over, and then the reader has
// closed it, waited, raised SIGQUIT and waited again (on every later call
// too, the file closed once).
// A live interface that fails (it disappeared) is reported once
// ("NAME: IFACE: The interface disappeared", libpcap's words) with one read
// of no packet, and from the next read on ends as a capture file does.
using read_op = const u_char *(*)(Reader *reader);
// close: a live interface writes the kernel's counts when anything was
// dropped; a capture file does nothing (its read closed it at its end). A
// live handle stays open (no plug-in closes it), so a later close reports
// again.
using close_op = void (*)(Reader *reader);

// The reader's state. Its callers hold it and give it to the operations;
// of its fields they read `header` alone, after a read that delivered.
struct Reader {
    pcap_t *handle;
    const pcap_pkthdr *header;  // the latest packet's time stamp and lengths
    const char *name;           // the caller's name, which begins every message
    const char *source;         // the interface or file as given; must outlive the reader
    int32_t link_type;          // the frames' link type (DLT_*), one the framing walk reads
    uint64_t packets;           // capture file: packets delivered so far
    read_op read;
    close_op close;
    char *file_buffer;          // capture file: its stdio buffer (open_capture_file), or null
};

// A packet's time in nanoseconds: seconds * 10^9 + microseconds * 1000.
inline uint64_t timestamp_ns(const pcap_pkthdr &header) {
    // Widen before multiplying: seconds * 10^9 overflows 32 bits.
    return uint64_t(header.ts.tv_sec) * 1000000000u + uint64_t(header.ts.tv_usec) * 1000u;
}

enum class Opened {
    ok,
    failed,  // libpcap's reason is in the error buffer; nothing written
    // A link type the walk does not read or the host does not parse: the
    // reader wrote why and closed the handle.
    link_type_not_read,
};

// A record header whose fraction of a second is one second or more (a
// stored microsecond field of 10^6 or more, which libpcap hands on as it
// is, or one of 2^31 or more, which it hands back negative) stamps no real
// time: it would put the packet in a later second. Like a record cut
// short, it is damage, and the card's reader of the same files (sze2/)
// ends a channel on it too.
inline bool fraction_in_range(const pcap_pkthdr &header) {
    return header.ts.tv_usec >= 0 && header.ts.tv_usec < 1000000;
}

// What a capture file's read does once libpcap gives no packet it can take
// (`result`, pcap_next_ex's; 1 for a packet whose time stamp is damaged):
// reports a read error once, makes every later read the end of input, and
// pauses, raises SIGQUIT and pauses again. Always null. Out of line: it
// runs once a file, the read below on every packet.
const u_char *file_over(Reader *reader, int result);
// The read operation of an open capture file.
const u_char *read_file(Reader *reader);

// The read of a file that is open and not over.
inline const u_char *next_file_packet(Reader *reader) {
    // Left unset: pcap_next_ex writes both when it returns 1, the only case
    // they are read.
    pcap_pkthdr *header;
    const u_char *data;
    const int result = pcap_next_ex(reader->handle, &header, &data);
    if (result != 1 || !fraction_in_range(*header)) [[unlikely]]
        return file_over(reader, result);
    ++reader->packets;
    reader->header = header;
    return data;
}
// A capture file's read, for a caller that reads one packet per call and
// knows its reader is a file's: the same as `read` without its indirect
// call. A reader that did not open, or whose file is over, takes its own
// read operation.
inline const u_char *read_file_packet(Reader *reader) {
    if (reader->read != read_file) [[unlikely]]
        return reader->read(reader);
    return next_file_packet(reader);
}

// A live interface with the given snapshot length, promiscuous, and the read
// time-out above. `error` has room for PCAP_ERRBUF_SIZE bytes.
Opened open_live(Reader &reader, const char *device, int snapshot_length, const char *name,
                 char *error);
// A capture file.
Opened open_file(Reader &reader, const char *path, const char *name, char *error);

// pcap_open_offline, with the file read 64 KiB at a time (capture_file.cpp
// says why): the same handle, the same reading and, for a file that does
// not open, libpcap's own words (it is then opened by pcap_open_offline,
// which says why).
// Standard input ("-") is opened by libpcap, with a buffer of the same size
// when nothing has read it yet. `*buffer` is set to the file's buffer,
// which must outlive the handle, or to null. In a file of its own,
// so that a harness that replaces libpcap's open calls can replace it too.
pcap_t *open_capture_file(const char *path, char *error, char **buffer);

// Whether the live interface opens as open_live opens it (then it is closed
// again); when it does not, libpcap's reason is in `error`, in the same
// words. For a caller that asks why an input did not start.
bool live_opens(const char *device, int snapshot_length, char *error);

}  // namespace zembrat::pcap_reader
