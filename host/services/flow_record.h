// The stand-in host's FlowRecord: the contract fields at their pinned
// offsets (plugin_api.h FR_*), the MAC area (source MAC, then destination
// MAC, 12 bytes at zembrat_mac_offset, by default kDefaultMacOffset), the
// host's own fields in the holes between them (host_fields.h, the one table
// of every host field), then one extension block per loaded plug-in kind,
// each starting on an 8-byte boundary.
//
// Numbers are in host order. An IPv6 address is four host-order 32-bit
// words with the last four address bytes in the first word; on a
// little-endian machine that is the 16 wire bytes reversed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/services/host_fields.h"
#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

namespace host {

inline constexpr uint64_t kDefaultMacOffset = 88;
inline constexpr size_t kRecordAlign = 8;

inline constexpr size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// The host's own fields that the parser fills beside the contract's.
inline constexpr size_t kOctetsOffset = host_field("bytes").offset;        // u64
inline constexpr size_t kTcpFlagsOffset = host_field("tcp_flags").offset;  // u8
// Where the first extension block starts: after every host field, rounded up to 8.
inline constexpr size_t kBaseSize = align8(host_fields_end(kDefaultMacOffset + FR_MAC_AREA_SIZE));
static_assert(host_fields_apart(kDefaultMacOffset, kDefaultMacOffset + FR_MAC_AREA_SIZE),
              "a host field over another or over the MAC area");

// Holes no field uses, that the flow table keeps a flow's key in (its low
// and high 32 bits), so the key costs a flow no bytes beside its record.
// Past the record's first word: a free entry of the table keeps a link there.
inline constexpr size_t kKeyLowOffset = 20;   // after FR_PACKETS
inline constexpr size_t kKeyHighOffset = 28;  // after FR_INTERFACE_ID
static_assert(host_fields_apart(kKeyLowOffset, kKeyLowOffset + 4) &&
                  host_fields_apart(kKeyHighOffset, kKeyHighOffset + 4),
              "the flow table's key over a host field");

// Two more holes, where the flow table's entries keep one timer wheel's
// links (the previous and the next flow of its slot, host/meter/flow_expiry.h),
// so that wheel costs a flow no bytes beside its record. 100 is past the MAC
// area at its default place and free without one.
inline constexpr size_t kWheelPrevOffset = 76;   // after tcp_flags
inline constexpr size_t kWheelNextOffset = 100;  // after the MAC area
static_assert(host_fields_apart(kWheelPrevOffset, kWheelPrevOffset + 4) &&
                  host_fields_apart(kWheelNextOffset, kWheelNextOffset + 4) &&
                  kWheelNextOffset >= kDefaultMacOffset + FR_MAC_AREA_SIZE &&
                  kWheelNextOffset + 4 <= kBaseSize,
              "the flow table's wheel links over a host field, the MAC area or an extension block");

// Typed access at a byte offset and the IPv6 four-word form, as the plug-ins have them.
using zembrat::ip6_from_record;
using zembrat::ip6_to_record;
using zembrat::record_field;
using zembrat::set_record_field;

}  // namespace host
