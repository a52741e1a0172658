// The module state of the tunnel plug-in (packet_state.h).
#include "ip6tun/decoding/packet_state.h"

const uint8_t *ip6tun_packet_data = nullptr;
uint32_t ip6tun_packet_data_offset = 0;
FlowKeyParts ip6tun_key_parts;

extern "C" {
int32_t ip6tun_input_record_offset = 0;
}
