// The outer flow hash that record_process_packet returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Size of the hashed key: version, protocol, source port, destination port
// (big-endian), source address, destination address (16 bytes each, wire
// order; an IPv4 address in the first 4 bytes, the rest zero).
inline constexpr size_t kFlowKeySize = 1 + 1 + 2 + 2 + 16 + 16;

// 64-bit FNV-1a over the key. The results 0 ("declined") and 1 ("no
// packet" from the tunnel plug-in) are moved up by 2, so a taken packet
// never looks like either.
uint64_t flow_hash(const uint8_t key[kFlowKeySize]);

}  // namespace host
