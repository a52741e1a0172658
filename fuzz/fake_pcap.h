// libpcap's open calls replaced by recording stand-ins, for the parameter
// fuzzers (each binary includes this once): no interface or file is
// touched. A live open is pcap_create, the settings, pcap_activate and
// pcap_setnonblock; the handle is a fake whose link type is Ethernet and
// whose counters are zero.
#pragma once

#include <pcap/pcap.h>

#include <cstring>
#include <string>

#include "readers/pcap/pcap_reader.h"

namespace fuzz {

enum class PcapOpened { None, Live, Offline };
struct PcapCalls {
    bool succeed = false;  // set by the target before init
    PcapOpened opened = PcapOpened::None;
    std::string value;
    int snaplen = 0, promisc = 0, timeout = 0, nonblock = 0;
};
inline PcapCalls pcap_calls;
alignas(16) inline char fake_pcap_handle[64];
inline constexpr char kPcapReason[] = "no capture in the fuzz harness";

inline pcap_t *fake_pcap_open(PcapOpened how, const char *value, char *error) {
    pcap_calls.opened = how;
    pcap_calls.value = value;
    if (pcap_calls.succeed) return reinterpret_cast<pcap_t *>(fake_pcap_handle);
    std::strcpy(error, kPcapReason);
    return nullptr;
}

}  // namespace fuzz

extern "C" {
pcap_t *pcap_create(const char *device, char *error) {
    return fuzz::fake_pcap_open(fuzz::PcapOpened::Live, device, error);
}
int pcap_set_snaplen(pcap_t *, int value) { return fuzz::pcap_calls.snaplen = value, 0; }
int pcap_set_promisc(pcap_t *, int value) { return fuzz::pcap_calls.promisc = value, 0; }
int pcap_set_timeout(pcap_t *, int value) { return fuzz::pcap_calls.timeout = value, 0; }
int pcap_activate(pcap_t *) { return 0; }
int pcap_setnonblock(pcap_t *, int value, char *) { return fuzz::pcap_calls.nonblock = value, 0; }
pcap_t *pcap_open_offline(const char *path, char *error) {
    return fuzz::fake_pcap_open(fuzz::PcapOpened::Offline, path, error);
}
int pcap_datalink(pcap_t *) { return DLT_EN10MB; }
void pcap_close(pcap_t *) {}
int pcap_stats(pcap_t *, struct pcap_stat *stats) {
    *stats = {};
    return 0;
}
}

// The reader's own open of a capture file (readers/pcap/capture_file.cpp),
// which opens the file before it hands it to libpcap: recorded as libpcap's
// open of the file. Defined here, it keeps that file out of the link.
namespace zembrat::pcap_reader {
pcap_t *open_capture_file(const char *path, char *error, char **buffer) {
    *buffer = nullptr;
    return fuzz::fake_pcap_open(fuzz::PcapOpened::Offline, path, error);
}
}  // namespace zembrat::pcap_reader
