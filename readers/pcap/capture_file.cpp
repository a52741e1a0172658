// Opening a capture file for libpcap with a larger stdio buffer
// (pcap_reader.h says why). Alone in its file: the parameter fuzzers, which
// replace libpcap's open calls so that no file is touched, replace this too.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readers/pcap/pcap_reader.h"

namespace zembrat::pcap_reader {

pcap_t *open_capture_file(const char *path, char *error, char **buffer) {
    *buffer = nullptr;
    if (std::strcmp(path, "-") == 0) return pcap_open_offline(path, error);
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
