#include "host/services/packet_filter.h"

#include <pcap/pcap.h>

#include "plugin_api/plugin_api.h"

namespace host {

const bpf_program *g_packet_filter = nullptr;

namespace {

bpf_program g_program{};
uint64_t g_filtered = 0;
std::string g_expression;     // kept to compile again for another link type
int g_compiled_for = DLT_EN10MB;

// The snapshot length only bounds what the program may load; each frame is
// checked against its own length.
bool compile(const std::string &expression, int link_type, std::string &error) {
    pcap_t *dead = pcap_open_dead(link_type, 65535);
    if (dead == nullptr) {
        error = "libpcap could not make a handle to compile the filter";
        return false;
    }
    bpf_program program{};
    const bool ok = pcap_compile(dead, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (!ok) error = pcap_geterr(dead);
    pcap_close(dead);
    if (!ok) return false;
    if (g_packet_filter != nullptr) pcap_freecode(&g_program);
    g_program = program;
    g_packet_filter = &g_program;
    g_compiled_for = link_type;
    return true;
}

}  // namespace

bool set_packet_filter(const std::string &expression, std::string &error) {
    // Frames reach the parser from their link header: Ethernet unless the
    // input announces another link type, when the filter is compiled again
    // for it (packet_filter_link_type), as tcpdump compiles for the link
    // it reads.
    if (!compile(expression, DLT_EN10MB, error)) return false;
    g_expression = expression;
    g_filtered = 0;
    return true;
}

bool packet_filter_link_type(int link_type) {
    if (g_packet_filter == nullptr || link_type == g_compiled_for) return true;
    std::string error;
    return compile(g_expression, link_type, error);
}

void clear_packet_filter() {
    if (g_packet_filter != nullptr) pcap_freecode(&g_program);
    g_packet_filter = nullptr;
    g_filtered = 0;
    g_expression.clear();
    g_compiled_for = DLT_EN10MB;
}

uint64_t process_filtered(const uint8_t *frame, uint32_t length, void *record) {
    // The parser sees the captured bytes only: the length on the wire is
    // taken to be the same, so `greater`/`less` compare captured lengths.
    // libpcap's interpreter reads nothing at or past caplen.
    pcap_pkthdr header{};
    header.caplen = length;
    header.len = length;
    if (pcap_offline_filter(g_packet_filter, &header, frame) == 0) {
        ++g_filtered;
        return 0;
    }
    // The parser again, past the filter this frame has passed. One frame
    // is parsed at a time (the plug-ins' contract), so the filter can step
    // aside for it.
    const bpf_program *filter = g_packet_filter;
    g_packet_filter = nullptr;
    const uint64_t hash = record_process_packet(frame, length, record);
    g_packet_filter = filter;
    return hash;
}

uint64_t packets_filtered() { return g_filtered; }

}  // namespace host
