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

}  // namespace host
