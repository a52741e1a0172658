// The host's own fields of a flow, in one table: where each is in the
// record, how a packet folds into its flow, what kind of value it is, how
// people see it, and its IPFIX elements. The parser fills the record at
// these offsets; the flow meter folds by the table (host/meter/record_fold.h);
// selection, values, JSON types, table widths and the IPFIX template and
// record all iterate it. A new host field is a row here plus its fill in the
// parser (packet_parser.cpp).
//
// The rows are in the order of "all" (--fields, CSV and JSON columns); the
// IPFIX record has an order of its own (`position`), as collectors expect the
// times first. Rows in the MAC area come last: they exist only when the host
// keeps a MAC area, and the others keep their indices either way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

namespace host {

// What a value is, for programs: numbers and bit sets are bare numbers in
// JSON; times ("1700000000.001000000", nine decimals so no digit is lost),
// addresses and text are strings.
enum class ValueKind : uint8_t { Number, Bits, Time, Address, Text };

// How a packet's value joins its flow's value when the meter folds the
// packet into the flow. Keep: the first packet's stays (the flow key's
// fields, the start time); Count: one more per packet.
enum class Fold : uint8_t { Keep, Count, Sum, Min, Max, Or };

// Where the value is.
enum class Place : uint8_t {
    Record,     // `size` bytes at `offset`, a host-order number
    IpAddress,  // IPv4 (u32) at `offset`, IPv6 (four words) at `offset6`, by the record's ip_version
    MacArea,    // `size` bytes at `offset` inside the MAC area; none without a MAC area
    Span,       // time_last - time_first, 0 when the last is before the first
};

// How people see it, beside the program form the kind gives.
enum class PeopleForm : uint8_t {
    Plain,      // as programs
    Protocol,   // TCP, UDP, ICMP6, ... (others as numbers)
    TcpFlags,   // "CEUAPRSF" with '.' for a clear bit
    Timestamp,  // by the run's time format (-t): UTC ISO 8601 with milliseconds by default
    Duration,   // H:MM:SS.mmm
};

// One IPFIX information element of a field (RFC 7012, the IANA registry).
enum class IpfixWhen : uint8_t { Always, OnlyIpv4, OnlyIpv6, WithMilliseconds };
enum class IpfixValue : uint8_t {
    BigEndian,     // the value in `length` bytes
    NtpTime,       // nanoseconds as dateTimeNanoseconds
    Milliseconds,  // nanoseconds as dateTimeMilliseconds
    Ipv6Words,     // the four words as the 16 wire bytes
    Bytes,         // the bytes as stored (MAC addresses)
};
struct HostIpfixElement {
    uint16_t id = 0;  // 0: no element
    uint16_t length = 0;
    const char *name = nullptr;
    uint8_t position = 0;  // the element's place in the record
    IpfixWhen when = IpfixWhen::Always;
    IpfixValue value = IpfixValue::BigEndian;
};

struct HostField {
    const char *name;
    Place place;
    uint16_t offset;
    uint16_t offset6;  // IpAddress only
    uint8_t size;      // bytes at `offset`
    Fold fold;
    ValueKind kind;
    PeopleForm people;
    // Of its column in the table for people. Times: of the UTC form (the
    // run's time format gives the width, presentation.h); addresses of
    // either version: an IPv4 address, widening to an IPv6 one
    // (field_values.h).
    uint8_t width;
    bool right;  // right-aligned there (counts)
    HostIpfixElement ipfix[2];
};

// The host's own offsets sit in the holes between the contract's pinned
// fields (plugin_api.h FR_*) and before the MAC area's default place (88, 12
// bytes), so that they cost a flow no bytes of its own. IPFIX positions: the
// times, the counts, interface and version, the addresses (IPv4's before
// IPv6's), protocol, ports, flags, the MAC addresses.
inline constexpr auto kHostFields = [] {
    using enum Place;
    using enum Fold;
    using enum ValueKind;
    using enum PeopleForm;
    using enum IpfixWhen;
    using enum IpfixValue;
    return std::to_array<HostField>({
        // name        place     offset           offset6     size fold  kind     people     width right
        {"time_first", Record,   FR_TIME_FIRST,   0,          8,   Keep,  Time,    Timestamp, 24, false,
         {{156, 8, "flowStartNanoseconds", 0, Always, NtpTime},
          {152, 8, "flowStartMilliseconds", 2, WithMilliseconds, Milliseconds}}},
        {"time_last",  Record,   FR_TIME_LAST,    0,          8,   Max,   Time,    Timestamp, 24, false,
         {{157, 8, "flowEndNanoseconds", 1, Always, NtpTime},
          {153, 8, "flowEndMilliseconds", 3, WithMilliseconds, Milliseconds}}},
        {"duration",   Span,     0,               0,          0,   Keep,  Time,    Duration,  11, true, {}},
        {"packets",    Record,   FR_PACKETS,      0,          4,   Count, Number,  Plain,      7, true,
         {{2, 8, "packetDeltaCount", 5}}},
        // IP-layer bytes as on the wire (IPv4 total length, IPv6 payload length + 40).
        {"bytes",      Record,   64,              0,          8,   Sum,   Number,  Plain,     10, true,
         {{1, 8, "octetDeltaCount", 4}}},
        {"interface",  Record,   FR_INTERFACE_ID, 0,          2,   Keep,  Number,  Plain,      5, true,
         {{10, 4, "ingressInterface", 6}}},
        {"src_ip",     IpAddress, FR_SRC_IP,      FR_SRC_IP,  4,   Keep,  Address, Plain,     15, false,
         {{8, 4, "sourceIPv4Address", 8, OnlyIpv4}, {27, 16, "sourceIPv6Address", 10, OnlyIpv6, Ipv6Words}}},
        {"dst_ip",     IpAddress, FR_DST_IP4,     FR_DST_IP6, 4,   Keep,  Address, Plain,     15, false,
         {{12, 4, "destinationIPv4Address", 9, OnlyIpv4},
          {28, 16, "destinationIPv6Address", 11, OnlyIpv6, Ipv6Words}}},
        {"protocol",   Record,   FR_PROTOCOL,     0,          1,   Keep,  Number,  Protocol,   6, false,
         {{4, 1, "protocolIdentifier", 12}}},
        {"src_port",   Record,   FR_SRC_PORT,     0,          2,   Keep,  Number,  Plain,      5, true,
         {{7, 2, "sourceTransportPort", 13}}},
        // ICMP: type and code.
        {"dst_port",   Record,   FR_DST_PORT,     0,          2,   Keep,  Number,  Plain,      5, true,
         {{11, 2, "destinationTransportPort", 14}}},
        // The outer TCP flags; IPFIX's is unsigned16 as registered (RFC 7125), the flags its low byte.
        {"tcp_flags",  Record,   73,              0,          1,   Or,    Bits,    TcpFlags,   8, false,
         {{6, 2, "tcpControlBits", 15}}},
        {"ip_version", Record,   FR_IP_VERSION,   0,          1,   Keep,  Number,  Plain,      1, true,
         {{60, 1, "ipVersion", 7}}},
        {"src_mac",    MacArea,  0,               0,          6,   Keep,  Address, Plain,     17, false,
         {{56, 6, "sourceMacAddress", 16, Always, Bytes}}},
        {"dst_mac",    MacArea,  6,               0,          6,   Keep,  Address, Plain,     17, false,
         {{80, 6, "destinationMacAddress", 17, Always, Bytes}}},
    });
}();
inline constexpr size_t kHostFieldCount = kHostFields.size();

consteval bool mac_rows_last() {
    bool mac_seen = false;
    for (const HostField &f : kHostFields) {
        if (mac_seen && f.place != Place::MacArea) return false;
        mac_seen = mac_seen || f.place == Place::MacArea;
    }
    return true;
}
static_assert(mac_rows_last(), "the MAC rows come last, so the other rows keep their indices without them");

consteval bool ipfix_positions_unique() {
    for (const HostField &a : kHostFields)
        for (const HostIpfixElement &x : a.ipfix)
            for (const HostField &b : kHostFields)
                for (const HostIpfixElement &y : b.ipfix)
                    if (x.id != 0 && y.id != 0 && &x != &y && x.position == y.position) return false;
    return true;
}
static_assert(ipfix_positions_unique(), "two IPFIX elements at one position");

// The row of that name; a name that is not there does not compile.
consteval const HostField &host_field(std::string_view name) {
    for (const HostField &f : kHostFields)
        if (name == f.name) return f;
    throw "no host field of that name";
}

// The end of the last host field in the record (past the MAC area's default
// place): the extension blocks start after it.
consteval size_t host_fields_end(size_t default_mac_end) {
    size_t end = default_mac_end;
    for (const HostField &f : kHostFields) {
        const size_t last = f.place == Place::Record      ? size_t(f.offset) + f.size
                            : f.place == Place::IpAddress ? size_t(f.offset6) + 16
                                                          : 0;
        if (last > end) end = last;
    }
    return end;
}

// No two fields share a byte, and none lies in [begin, end) (the MAC area at
// its default place, a place the flow table keeps for itself): the host's
// own fields fill the holes between the pinned ones.
consteval bool host_fields_apart(size_t begin, size_t end) {
    struct Span {
        size_t begin, end;
    };
    auto spans_of = [](const HostField &f, Span *out) {
        if (f.place == Place::Record) return out[0] = {f.offset, size_t(f.offset) + f.size}, 1;
        if (f.place != Place::IpAddress) return 0;
        out[0] = {f.offset, size_t(f.offset) + f.size};
        out[1] = {f.offset6, size_t(f.offset6) + 16};
        return 2;
    };
    for (const HostField &a : kHostFields) {
        Span sa[2];
        const int na = spans_of(a, sa);
        for (int i = 0; i < na; ++i) {
            if (sa[i].begin < end && begin < sa[i].end) return false;
            for (const HostField &b : kHostFields) {
                // The two addresses overlay each other by version (FR_SRC_IP, FR_DST_IP4).
                if (&a == &b || (a.place == Place::IpAddress && b.place == Place::IpAddress)) continue;
                Span sb[2];
                const int nb = spans_of(b, sb);
                for (int j = 0; j < nb; ++j)
                    if (sa[i].begin < sb[j].end && sb[j].begin < sa[i].end) return false;
            }
        }
    }
    return true;
}

// The unsigned type of `size` bytes.
template <size_t N>
using UnsignedOf = std::conditional_t<N == 1, uint8_t,
                   std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>>;

// The host-order number of `size` bytes (1, 2, 4 or 8) at `offset`: a Record
// field's value, or an IpAddress field's IPv4 address.
inline uint64_t host_number(const HostField &f, const void *record) {
    switch (f.size) {
    case 1: return zembrat::record_field<uint8_t>(record, f.offset);
    case 2: return zembrat::record_field<uint16_t>(record, f.offset);
    case 4: return zembrat::record_field<uint32_t>(record, f.offset);
    default: return zembrat::record_field<uint64_t>(record, f.offset);
    }
}

}  // namespace host
