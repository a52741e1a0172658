// Host-side view of the packet parser behind record_process_packet.
#pragma once

#include <cstdint>

namespace host {

// The captured length handed to the latest record_process_packet call,
// taken or not: lets a test see what length an input plug-in passed.
uint32_t last_packet_length();

}  // namespace host
