// Opening a capture file for libpcap with a larger stdio buffer. Alone in
// its file: the parameter fuzzers, which replace libpcap's open calls so
// that no file is touched, replace this too.
#include <stdio_ext.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readers/pcap/pcap_reader.h"

namespace zembrat::pcap_reader {

namespace {

// libpcap reads a capture file through stdio, whose buffer is the file
// system's block size (4 KiB on the usual ones): a read system call every
// ten or so packets, about half of what libpcap's read costs. 64 KiB per
// read halved it on the machine measured; from 128 KiB on the read was
// slower again than with stdio's own buffer there (bench/README.md).
constexpr size_t kFileBufferBytes = 64 * 1024;

// Standard input, which libpcap reads for "-", gets the larger buffer too
// (a pipe from a live capture is read as often as a file), once and only
// while nothing has read it: stdio takes a buffer only before the first
// read. Standard input is never closed, so the buffer is never given back.
void buffer_standard_input() {
    alignas(64) static char bytes[kFileBufferBytes];
    if (__fbufsize(stdin) == 0) std::setvbuf(stdin, bytes, _IOFBF, sizeof bytes);
}

}  // namespace

pcap_t *open_capture_file(const char *path, char *error, char **buffer) {
    *buffer = nullptr;
    if (std::strcmp(path, "-") == 0) {
        buffer_standard_input();
        return pcap_open_offline(path, error);
    }
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return pcap_open_offline(path, error);  // fails again, in libpcap's words
    // Set before the first read, as setvbuf must be; without the memory,
    // stdio's own buffer does.
    char *bytes = static_cast<char *>(std::malloc(kFileBufferBytes));
    if (bytes != nullptr && std::setvbuf(file, bytes, _IOFBF, kFileBufferBytes) != 0) {
        std::free(bytes);
        bytes = nullptr;
    }
    pcap_t *handle = pcap_fopen_offline(file, error);
    if (handle == nullptr) {
        std::fclose(file);
        std::free(bytes);
        return nullptr;
    }
    *buffer = bytes;
    return handle;
}

}  // namespace zembrat::pcap_reader
