// Host-side view of the packet parser behind record_process_packet.
#pragma once

#include <cstdint>

// The optional host service of plugin_api.h that tells the parser the link
// type of the frames it is handed; the stand-in host has it.
extern "C" int record_link_type(int32_t link_type);

namespace host {

// The captured length handed to the latest record_process_packet call,
// taken or not: lets a test see what length an input plug-in passed.
uint32_t last_packet_length();

// The frames record_process_packet declined, by why (counted on that path
// only), for the report's "not taken".
struct ParserDeclines {
    uint64_t not_ethernet = 0;  // under 14 bytes, or an 802.3 length where the EtherType goes
    uint64_t no_ip = 0;         // the framing ends first or carries neither IPv4 nor IPv6
    uint64_t bad_ip = 0;        // the IP or transport header cut short or malformed
};
const ParserDeclines &parser_declines();

// The flow hash record_process_packet returned for the latest packet it
// took. A plain input passes it on unchanged as its flow key, so a key equal
// to it is the host's own outer key (see with_interface in flow_hash.h).
extern uint64_t g_last_flow_key;
inline uint64_t last_flow_key() { return g_last_flow_key; }

}  // namespace host
