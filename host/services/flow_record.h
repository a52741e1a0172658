// The stand-in host's FlowRecord: the contract fields at their pinned
// offsets (plugin_api.h FR_*), the MAC area, then one extension block per
// loaded plug-in kind, each starting on an 8-byte boundary.
//
//   0  time_first u64      8  time_last u64     16 packets u32
//   24 interface_id u16    32 src_ip (IPv4 u32 | IPv6 16 bytes)
//   36 dst_ip IPv4 u32     48 dst_ip IPv6 16 bytes
//   72 ip_version u8       80 protocol u8       82 src_port u16   84 dst_port u16
//   88 MAC area, 12 bytes: source MAC, then destination MAC (kDefaultMacOffset)
//   104 octets u64: IP-layer bytes as on the wire (IPv4 total length, IPv6
//       payload length + 40), summed over the flow's packets
//   112 tcp_flags u8: the outer TCP flags, ORed over the flow's packets
//   120 first extension block
//
// Numbers are in host order. An IPv6 address is four host-order 32-bit
// words with the last four address bytes in the first word; on a
// little-endian machine that is the 16 wire bytes reversed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

namespace host {

inline constexpr uint64_t kDefaultMacOffset = 88;
// The host's own fields, beyond what the plug-ins touch.
inline constexpr size_t kOctetsOffset = 104;    // u64
inline constexpr size_t kTcpFlagsOffset = 112;  // u8
inline constexpr size_t kBaseSize = 120;        // tcp_flags end (113), rounded up to 8
inline constexpr size_t kRecordAlign = 8;

inline constexpr size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Typed access at a byte offset and the IPv6 four-word form, as the plug-ins have them.
using zembrat::ip6_from_record;
using zembrat::ip6_to_record;
using zembrat::record_field;
using zembrat::set_record_field;

}  // namespace host
