// The packet filter of -f: an expression in tcpdump's language, compiled
// once by libpcap for Ethernet frames, that the packet parser applies to
// every frame before it takes it, whichever input delivered the frame.
#pragma once

#include <cstdint>
#include <string>

struct bpf_program;  // libpcap's compiled filter

namespace host {

// The compiled filter, or null when there is none: the parser's one look
// per frame while no filter is set. Hidden, so that the look is one load
// from the executable's own data, not one through its symbol table.
[[gnu::visibility("hidden")]] extern const bpf_program *g_packet_filter;

// Compiles `expression` and makes it the filter of every later frame.
// False with libpcap's message in `error`; the filter is then unchanged.
bool set_packet_filter(const std::string &expression, std::string &error);
// No filter again (the tests set and clear it).
void clear_packet_filter();

// record_process_packet's result for a frame while a filter is set: 0 for
// a frame the filter rejects (counted), else the parser's. Out of the
// parser's own line, so that without a filter the parser pays one test.
[[gnu::cold]] uint64_t process_filtered(const uint8_t *frame, uint32_t length, void *record);
// The frames rejected since the filter was set.
uint64_t packets_filtered();

}  // namespace host
