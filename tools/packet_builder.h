// Builds frames from readable parts, for tests, fixtures and the sample tools:
// Ethernet, Linux cooked headers, tags, MPLS labels, PPPoE sessions,
// IPv4/IPv6, UDP/TCP/ICMP, Teredo headers and trailers, AYIYA. Each function returns the bytes of its layer with the
// payload appended, so a frame reads inside out:
//   eth(0x0800) + ipv4(a, b, 17, udp(1, 2, ipv6(s, d, 59, {})))
// Captures are written through libpcap's own writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pb {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

Bytes operator+(Bytes a, const Bytes &b);

inline constexpr Mac kDstMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
inline constexpr Mac kSrcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

uint32_t ip4(const char *dotted);  // host-order number
Ip6 ip6(const char *text);
Bytes be16(uint16_t v);
Bytes be32(uint32_t v);
Bytes zeros(size_t n);
Bytes filler(size_t n, uint8_t first = 0xA0);  // n bytes counting up from `first`

// Link layer. `type` is the EtherType (or 802.3 length) at bytes 12-13.
Bytes eth(uint16_t type, const Mac &dst = kDstMac, const Mac &src = kSrcMac);
// A 4-byte VLAN tag: TCI with the VLAN id, then the next type.
Bytes tag(uint16_t vlan_id, uint16_t next_type);
// A 4-byte MPLS label stack entry.
Bytes mpls(uint32_t label, bool bottom_of_stack, uint8_t ttl = 64);

// Linux cooked capture headers, version 1 (16 bytes) and 2 (20 bytes), the
// link types of `any`: `protocol` plays the EtherType. The sender's address
// fills an 8-byte slot (zero-padded, cut at 8); its length field is the
// address's own unless given.
struct Cooked {
    uint16_t packet_type = 0;  // 0 to us, 4 sent by us
    uint16_t arphrd = 1;       // ARPHRD_ETHER
    Bytes address = Bytes(kSrcMac.begin(), kSrcMac.end());
    int address_length = -1;
    uint32_t interface_index = 2;  // version 2 only
};
Bytes sll(uint16_t protocol, const Cooked &header = {});
Bytes sll2(uint16_t protocol, const Cooked &header = {});
// An Ethernet frame as a cooked capture of `version` 1 or 2 shows it: its
// 14-byte header replaced by a cooked one with its source MAC as the
// sender's address and its type field as the protocol.
Bytes cooked_from_ethernet(const Bytes &frame, int version);

// A PPPoE session header (RFC 2516) and the PPP protocol, then the payload;
// the length field counts the protocol and the payload unless given.
struct PppoeOptions {
    uint8_t version_type = 0x11;
    uint8_t code = 0;
    uint16_t session = 0x0b0e;
    int length = -1;
};
Bytes pppoe(uint16_t ppp_protocol, const Bytes &payload, PppoeOptions options = {});

// Network layer; the payload is appended and the length fields set from it.
struct Ip4Options {
    uint8_t ttl = 64;
    uint8_t ihl_words = 5;  // > 5 adds zeroed option words
    int total_length = -1;  // override the computed total length
};
Bytes ipv4(uint32_t src, uint32_t dst, uint8_t protocol, const Bytes &payload,
           Ip4Options options = {});
struct Ip6Options {
    uint8_t hop_limit = 64;
    int payload_length = -1;  // override the computed payload length
    uint8_t version = 6;
};
Bytes ipv6(const Ip6 &src, const Ip6 &dst, uint8_t next_header, const Bytes &payload,
           Ip6Options options = {});

// Transport layer.
Bytes udp(uint16_t src_port, uint16_t dst_port, const Bytes &payload);
Bytes tcp(uint16_t src_port, uint16_t dst_port, uint8_t flags, const Bytes &payload,
          uint8_t data_offset_words = 5);
Bytes icmp(uint8_t type, uint8_t code, const Bytes &payload);  // ICMP and ICMPv6 alike
Bytes sctp(uint16_t src_port, uint16_t dst_port, const Bytes &payload);

// Teredo encapsulation headers and trailers.
Bytes teredo_origin(uint16_t port = 0x1234, uint32_t address = 0x01020304);
Bytes teredo_auth(uint8_t client_id_length, uint8_t auth_value_length);
Bytes teredo_trailer(uint8_t type, const Bytes &value);

// AYIYA header: identity of 2^n bytes, signature of 4*s bytes.
struct AyiyaHeader {
    uint8_t identity_length = 4;  // n
    uint8_t identity_type = 1;
    uint8_t signature_length = 5;  // s
    uint8_t hash_method = 2;
    uint8_t auth_method = 1;
    uint8_t opcode = 1;
    uint8_t next_header = 41;
};
Bytes ayiya(const AyiyaHeader &header);

// Captures.
struct Packet {
    Bytes bytes;
    uint64_t ts_sec = 0;
    uint64_t ts_frac = 0;  // microseconds, or nanoseconds in a nanosecond file
    uint32_t wire_length = 0;  // 0: the captured length
};
// Writes a classic capture file (link type Ethernet unless another DLT_*
// value is given); false on failure.
bool write_pcap(const std::string &path, const std::vector<Packet> &packets,
                bool nanosecond = false, int snaplen = 65535, int link_type = 1 /* DLT_EN10MB */);
// Damages a classic capture file that write_pcap wrote: replaces the captured
// length in the header of record `index` (from 0); false when there is no
// such record.
bool set_record_length(const std::string &path, size_t index, uint32_t captured_length);

}  // namespace pb
