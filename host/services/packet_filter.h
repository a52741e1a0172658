// The packet filter of -f: an expression in tcpdump's language, compiled
// once by libpcap for Ethernet frames, that the packet parser applies to
// every frame before it takes it, whichever input delivered the frame.
#pragma once

#include <cstdint>
#include <string>

struct bpf_program;  // libpcap's compiled filter

namespace host {

// The compiled filter, or null when there is none: the parser's one look
// per frame while no filter is set.
extern const bpf_program *g_packet_filter;

// Compiles `expression` and makes it the filter of every later frame.
// False with libpcap's message in `error`; the filter is then unchanged.
bool set_packet_filter(const std::string &expression, std::string &error);
// No filter again (the tests set and clear it).
void clear_packet_filter();

// Whether the filter rejects the frame, its captured bytes all there are;
// a rejection is counted.
bool packet_filter_rejects(const uint8_t *frame, uint32_t length);
// The frames rejected since the filter was set.
uint64_t packets_filtered();

}  // namespace host
