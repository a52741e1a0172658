// The packet filter of -f: an expression in tcpdump's language, compiled
// by libpcap for Ethernet frames (again for the link type an input
// announces), that the packet parser applies to every frame before it takes
// it, whichever input delivered the frame.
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
// The input's frames have this link type (record_link_type): the filter, if
// any, is compiled for it. False when libpcap cannot compile it there.
bool packet_filter_link_type(int link_type);
// No filter again (the tests set and clear it).
void clear_packet_filter();

// record_process_packet's result for a frame while a filter is set: 0 for
// a frame the filter rejects (counted), else the parser's. Out of the
// parser's own line, so that without a filter the parser pays one test.
[[gnu::cold]] uint64_t process_filtered(const uint8_t *frame, uint32_t length, void *record);
// The frames rejected since the filter was set.
uint64_t packets_filtered();

}  // namespace host
