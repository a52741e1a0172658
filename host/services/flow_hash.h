// The outer flow hash that record_process_packet returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_api/input_contract.h"

namespace host {

// Size of the hashed key: version, protocol, source port, destination port
// (big-endian), source address, destination address (16 bytes each, wire
// order; an IPv4 address in the first 4 bytes, the rest zero).
inline constexpr size_t kFlowKeySize = 1 + 1 + 2 + 2 + 16 + 16;

// A 64-bit hash of the key read as five little-endian 64-bit words (the
// last zero-padded): from the FNV offset basis, each word is xored in,
// multiplied by 0xff51afd7ed558ccd and folded (h ^= h >> 32); the result is
// multiplied by 0xc4ceb9fe1a85ec53 and folded (h ^= h >> 29), and then
// made a flow key (below).
uint64_t flow_hash(const uint8_t key[kFlowKeySize]);

// The same hash of the key's five words, already read (the parser makes them
// from the packet's fields, with no key in memory to clear and read back).
constexpr uint64_t flow_hash_words(const uint64_t (&words)[5]);

// A hash below zembrat::input::kFirstFlowKey would read as one of get_flow's
// no-flow results (kDeclined, kTunnelNoFlow), so such a hash is moved up by
// kFirstFlowKey: a packet the host takes always gets a flow key.
constexpr uint64_t as_flow_key(uint64_t hash) {
    return zembrat::input::is_flow_key(hash) ? hash : hash + zembrat::input::kFirstFlowKey;
}

constexpr uint64_t flow_hash_words(const uint64_t (&words)[5]) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint64_t v : words) {
        h = (h ^ v) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    return as_flow_key(h);
}

// The host's outer flow key of a packet: flow_hash() of its outer fields
// with the interface it came in on folded in, so that the same outer flow
// on two interfaces or card channels is two flows. The interface is not in
// the parse: the plain inputs stamp it after record_process_packet (their
// documented order), so the flow meter folds it into the key that a plain
// input hands back, which is the parser's own hash (last_flow_key() in
// packet_parser.h). Interface 0 leaves the hash as it is. The tunnel input
// returns a key of its own, which stays as it is.
constexpr uint64_t with_interface(uint64_t hash, uint16_t interface_id) {
    return as_flow_key(hash ^ (uint64_t(interface_id) * 0x9E3779B97F4A7C15ull));
}

}  // namespace host
