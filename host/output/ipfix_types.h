// What an IPFIX information element's value is, in the numbers and names of
// IANA's registries: the data types (RFC 7012 section 3.1, registry "IPFIX
// Information Element Data Types") and the semantics (RFC 7012 section 3.2,
// registry "IPFIX Information Element Semantics"). RFC 5610's type records
// carry the numbers; collector configurations and element files the names.
#pragma once

#include <cstdint>

namespace host::ipfix {

// Only the types the host's plug-in elements use; the numbers are IANA's.
enum class DataType : uint8_t {
    OctetArray = 0,
    Unsigned8 = 1,
    Unsigned16 = 2,
    Unsigned32 = 3,
    Unsigned64 = 4,
    MacAddress = 12,
    String = 13,
    Ipv4Address = 18,
    Ipv6Address = 19,
};

enum class Semantics : uint8_t {
    Default = 0,  // none applies
    Quantity = 1,
    TotalCounter = 2,
    DeltaCounter = 3,
    Identifier = 4,
    Flags = 5,  // a set of bits, each with a meaning of its own
};

constexpr const char *data_type_name(DataType t) {
    switch (t) {
    case DataType::OctetArray: return "octetArray";
    case DataType::Unsigned8: return "unsigned8";
    case DataType::Unsigned16: return "unsigned16";
    case DataType::Unsigned32: return "unsigned32";
    case DataType::Unsigned64: return "unsigned64";
    case DataType::MacAddress: return "macAddress";
    case DataType::String: return "string";
    case DataType::Ipv4Address: return "ipv4Address";
    case DataType::Ipv6Address: return "ipv6Address";
    }
    return "octetArray";
}

constexpr const char *semantics_name(Semantics s) {
    switch (s) {
    case Semantics::Default: return "default";
    case Semantics::Quantity: return "quantity";
    case Semantics::TotalCounter: return "totalCounter";
    case Semantics::DeltaCounter: return "deltaCounter";
    case Semantics::Identifier: return "identifier";
    case Semantics::Flags: return "flags";
    }
    return "default";
}

// The length a value of the type has on the wire; 0 for any length. (RFC
// 7011 section 6.2 lets an exporter send unsigned numbers in fewer bytes;
// the host's elements keep the type's full length.)
constexpr uint16_t type_length(DataType t) {
    switch (t) {
    case DataType::Unsigned8: return 1;
    case DataType::Unsigned16: return 2;
    case DataType::Unsigned32: case DataType::Ipv4Address: return 4;
    case DataType::Unsigned64: return 8;
    case DataType::MacAddress: return 6;
    case DataType::Ipv6Address: return 16;
    case DataType::OctetArray: case DataType::String: return 0;
    }
    return 0;
}

constexpr bool is_unsigned(DataType t) {
    return t == DataType::Unsigned8 || t == DataType::Unsigned16 || t == DataType::Unsigned32 ||
           t == DataType::Unsigned64;
}

}  // namespace host::ipfix
