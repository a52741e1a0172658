// The module state shared by the parse of one packet, and the exported record offset.
#include "process-ip6tun/input_state.h"

MD5_CTX md5;
const uint8_t *ip6tun_packet_data = nullptr;
uint32_t ip6tun_packet_data_offset = 0;

extern "C" {
int32_t ip6tun_input_record_offset = 0;
}
