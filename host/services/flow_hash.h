// The outer flow hash that record_process_packet returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Size of the hashed key: version, protocol, source port, destination port
// (big-endian), source address, destination address (16 bytes each, wire
// order; an IPv4 address in the first 4 bytes, the rest zero).
inline constexpr size_t kFlowKeySize = 1 + 1 + 2 + 2 + 16 + 16;

// A 64-bit hash of the key read as five little-endian 64-bit words (the
// last zero-padded): from the FNV offset basis, each word is xored in,
// multiplied by 0xff51afd7ed558ccd and folded (h ^= h >> 32); the result is
// multiplied by 0xc4ceb9fe1a85ec53 and folded (h ^= h >> 29). The results 0
// ("declined") and 1 ("no packet" from the tunnel plug-in) are moved up by
// 2, so a taken packet never looks like either.
uint64_t flow_hash(const uint8_t key[kFlowKeySize]);

}  // namespace host
