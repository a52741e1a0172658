// Host-side view of the packet parser behind record_process_packet.
#pragma once

#include <cstdint>

namespace host {

// The captured length handed to the latest record_process_packet call,
// taken or not: lets a test see what length an input plug-in passed.
uint32_t last_packet_length();

// The flow hash record_process_packet returned for the latest packet it
// took. A plain input passes it on unchanged as its flow key, so a key equal
// to it is the host's own outer key (see with_interface in flow_hash.h).
extern uint64_t g_last_flow_key;
inline uint64_t last_flow_key() { return g_last_flow_key; }

}  // namespace host
