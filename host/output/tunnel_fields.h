// What the host knows of the tunnel plug-in's published fields, to present
// them to people: their names and the values of their bits, as the plug-in
// documents them. Only the presentation table, the derived address fields
// and the default table layout use this; everything else in the host treats
// a registered field as a name and its callbacks.
#pragma once

#include <cstdint>
#include <string_view>

namespace host::tunnel_fields {

inline constexpr std::string_view kSrcIpv6 = "TUN_SRC_IPv6";
inline constexpr std::string_view kDstIpv6 = "TUN_DST_IPv6";
inline constexpr std::string_view kSrcPort = "TUN_SRC_PORT";
inline constexpr std::string_view kDstPort = "TUN_DST_PORT";
inline constexpr std::string_view kType = "TUN_TYPE";
inline constexpr std::string_view kProtocol = "TUN_PROTOCOL";
inline constexpr std::string_view kTcpFlags = "TUN_TCP_FLAGS";
inline constexpr std::string_view kIcmpTypeCode = "TUN_ICMP_TYPE_CODE";  // host order, type high
inline constexpr std::string_view kTeredoHeaders = "TUN_TEREDO_HDRS";
inline constexpr std::string_view kTeredoTrailers = "TUN_TEREDO_TRLS";
inline constexpr std::string_view kSrcCountry = "SRC_COUNTRY";  // of the outer addresses
inline constexpr std::string_view kDstCountry = "DST_COUNTRY";
inline constexpr std::string_view kInnerSrcCountry = "TUN_SRC_COUNTRY";
inline constexpr std::string_view kInnerDstCountry = "TUN_DST_COUNTRY";

// Bits of TUN_TYPE. Protocol 41 judges source and destination apart, so
// 6to4, ISATAP and 6over4 may come two at a time.
inline constexpr uint8_t kTeredo = 1;
inline constexpr uint8_t kIsatap = 2;
inline constexpr uint8_t k6to4 = 4;
inline constexpr uint8_t kAyiya = 8;
inline constexpr uint8_t k6in4 = 16;
inline constexpr uint8_t k6over4 = 32;

}  // namespace host::tunnel_fields
