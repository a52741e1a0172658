// The names of plugin_input_get_flow's rules (the block in plugin_api.h
// states them), shared by the three input plug-ins that return them and the
// host's flow meter that reads them.
#pragma once

#include <cstdint>

#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

namespace zembrat::input {

// record_process_packet's result for a packet it does not take, which the
// plain inputs pass on unchanged.
inline constexpr uint64_t kDeclined = 0;
// A plain input's result when it read no packet: the same value as
// kDeclined, told apart only by the record (see packet_read).
inline constexpr uint64_t kPlainNoPacket = kDeclined;
// The tunnel input's result for a call that yields no flow, whether it read
// no packet or the packet was not taken.
inline constexpr uint64_t kTunnelNoFlow = 1;
// The smallest flow key: the host moves its hashes up past both no-flow
// values, and the tunnel input's keys have bit 63 set.
inline constexpr uint64_t kFirstFlowKey = 2;

constexpr bool is_flow_key(uint64_t result) { return result >= kFirstFlowKey; }

// What an input writes into the record of every packet it reads, taken or
// not. Each input keeps its own order around the host's parse: the card
// input writes the time before it and the count and interface after it, the
// capture input the count and time after it, the tunnel input the time and
// count before its parse and the interface after it.
inline constexpr uint32_t kPacketsPerRead = 1;
inline void stamp_time(void *record, uint64_t timestamp_ns) {
    set_record_field<uint64_t>(record, FR_TIME_FIRST, timestamp_ns);
    set_record_field<uint64_t>(record, FR_TIME_LAST, timestamp_ns);
}
inline void stamp_packet(void *record) {
    set_record_field<uint32_t>(record, FR_PACKETS, kPacketsPerRead);
}
inline void stamp_interface(void *record, uint16_t interface_id) {
    set_record_field<uint16_t>(record, FR_INTERFACE_ID, interface_id);
}

// Whether a call read a packet, for a caller that zeroed the record before
// it: no other field is written for every packet read and never otherwise.
inline bool packet_read(const void *record) {
    return record_field<uint32_t>(record, FR_PACKETS) == kPacketsPerRead;
}

// What one call gave.
enum class Outcome { no_packet, declined, flow };
struct Result {
    Outcome outcome;
    uint64_t key;  // the flow key; 0 unless outcome is flow
};
// `record` was zeroed before the call that returned `result`.
inline Result outcome_of(uint64_t result, const void *record) {
    if (!packet_read(record)) return {Outcome::no_packet, 0};
    if (!is_flow_key(result)) return {Outcome::declined, 0};
    return {Outcome::flow, result};
}

}  // namespace zembrat::input
