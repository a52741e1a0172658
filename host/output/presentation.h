// Field values as people read them: the one table, keyed by field name, that
// gives bits and codes their names (tunnel types, TCP flags, Teredo headers
// and trailers, protocols), and the text forms of times and of addresses too
// long for a fixed column. Programs (CSV, JSON, IPFIX) get the numbers; only
// the table for people goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/services/field_registry.h"

namespace host {

// The text of `value` of the field named `field`:
//   TUN_TYPE         teredo, 6to4, isatap, ayiya, 6in4, 6over4, joined by '+'
//                    in that order ("6to4+isatap" for 6)
//   tcp_flags, TUN_TCP_FLAGS   "CEUAPRSF" with '.' for a clear bit
//   TUN_TEREDO_HDRS  origin, auth;  TUN_TEREDO_TRLS  nonce, alt-addr, nd-option, random-port
//   protocol, TUN_PROTOCOL     TCP, UDP, ICMP, ICMP6, ... (others as numbers)
//   TUN_ICMP_TYPE_CODE         "type/code"
//   time_first, time_last      time_text
// A bit set with no bit set is "none"; bits without a name follow as one hex
// number ("teredo+0xc0"). Any other field is its decimal number.
std::string present_value(std::string_view field, uint64_t value);

// True when present_value gives `field` a text of its own rather than its number.
bool presents(std::string_view field);

// The width of a column that holds present_value's texts of `field`: the
// longest text of one or two names (longer combinations are rare and may
// overflow), 0 for a field shown as its number.
size_t present_width(std::string_view field);

// A registered field of `record` for people: nullopt when absent (its
// validity callback says so). A field the table knows is read through its
// raw fill (1 to 8 bytes) and given its text; any other field is its text
// fill as it stands (addresses, countries, ports). "?" when a fill fails.
std::optional<std::string> present_registered(const RegisteredField &field, const void *record);

// A registered field's text fill as it stands (addresses, ports, countries,
// numbers): nullopt when absent, "?" when the fill fails. The program form
// of every registered field but TUN_ICMP_TYPE_CODE.
std::optional<std::string> registered_text(const RegisteredField &field, const void *record);

// Eight letters, CWR first, as flow tools print them: 0x12 is "...A..S.".
std::string tcp_flags_text(uint8_t flags);

// A host-order IPv4 address in dotted form.
std::string ipv4_text(uint32_t address);

// Nanoseconds since the epoch as UTC ISO 8601 with milliseconds
// ("2024-05-01T12:00:00.123Z", always 24 characters), truncated, not rounded.
std::string time_text(uint64_t ns);

// last - first in seconds with milliseconds ("12.345"); 0.000 when last is
// before first.
std::string duration_text(uint64_t first_ns, uint64_t last_ns);

// A count in at most `width` characters (at least 4): exact while it fits,
// else scaled by 1000 with a unit, one decimal when there is room
// (123456789 at 6 is "123.5M"; at 5 "123M"); units k, M, G, T, P, E.
std::string scaled_count(uint64_t value, size_t width);

// `text` cut to `width` characters by keeping its start and its end with
// ".." between ("2001:0:4136:e378:8000:63bf:3fff:fdd2" at 16 is
// "2001:0:..ff:fdd2"), so a column keeps its width; shorter text is left
// as it is. A width below 4 keeps only the start.
std::string shorten_middle(std::string_view text, size_t width);

}  // namespace host
