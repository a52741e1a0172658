/*
 * Builds packets as plain byte vectors, one function per protocol layer, so that a caller nests or
 * concatenates the results into a frame. The functions share no state: each computes its own
 * length fields from the payload it is handed, which is why inner layers must be built before
 * outer ones. Options that override a length or header size change what a header claims without
 * changing the payload, which allows deliberately malformed packets. Finished frames go to a
 * capture file through libpcap, and one record's length in that file can be altered afterwards.
 */
#include "tools/packet_builder.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pb {

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint32_t ip4(const char *dotted) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted, &a) != 1) throw std::invalid_argument(dotted);
    return ntohl(a.s_addr);
}

Ip6 ip6(const char *text) {
    Ip6 out{};
    if (inet_pton(AF_INET6, text, out.data()) != 1) throw std::invalid_argument(text);
    return out;
}

Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes zeros(size_t n) { return Bytes(n, 0); }
// Values wrap past 255, so filler(3, 0xFF) gives FF 00 01.
Bytes filler(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

Bytes eth(uint16_t type, const Mac &dst, const Mac &src) {
    Bytes b(dst.begin(), dst.end());
    b.insert(b.end(), src.begin(), src.end());
    return b + be16(type);
}

Bytes tag(uint16_t vlan_id, uint16_t next_type) { return be16(vlan_id & 0x0FFF) + be16(next_type); }

Bytes mpls(uint32_t label, bool bottom_of_stack, uint8_t ttl) {
    // The label takes the top 20 bits, the stack flag bit 8 and the TTL the low byte; bits 9 to 11
    // stay zero. Label 16 at the bottom with TTL 64 gives 0x00010140.
    uint32_t entry = (label & 0xFFFFF) << 12 | (bottom_of_stack ? 0x100 : 0) | ttl;
    return be32(entry);
}

static Bytes cooked_address(const Cooked &c) {
    Bytes slot = c.address;
    slot.resize(8, 0);
    return slot;
}
// Reports the full address size even when the slot holds only its first 8 bytes, so a 20-byte
// address is announced as 20. A negative override means none was given.
static uint16_t cooked_address_length(const Cooked &c) {
    return c.address_length >= 0 ? uint16_t(c.address_length) : uint16_t(c.address.size());
}

Bytes sll(uint16_t protocol, const Cooked &c) {
    return be16(c.packet_type) + be16(c.arphrd) + be16(cooked_address_length(c)) + cooked_address(c) +
           be16(protocol);
}

Bytes sll2(uint16_t protocol, const Cooked &c) {
    return be16(protocol) + be16(0) + be32(c.interface_index) + be16(c.arphrd) +
           Bytes{uint8_t(c.packet_type), uint8_t(cooked_address_length(c))} + cooked_address(c);
}

Bytes cooked_from_ethernet(const Bytes &frame, int version) {
    if (frame.size() < 14) throw std::invalid_argument("not an Ethernet frame");
    Cooked header;
    // Bytes 6 to 11 are the source MAC; the destination is dropped because a cooked header has no
    // place for it. Any VLAN tag after byte 14 stays at the front of the payload.
    header.address.assign(frame.begin() + 6, frame.begin() + 12);
    const uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
    return (version == 1 ? sll(type, header) : sll2(type, header)) + Bytes(frame.begin() + 14, frame.end());
}

Bytes pppoe(uint16_t ppp_protocol, const Bytes &payload, PppoeOptions o) {
    const uint16_t length = o.length >= 0 ? uint16_t(o.length) : uint16_t(2 + payload.size());
    return Bytes{o.version_type, o.code} + be16(o.session) + be16(length) + be16(ppp_protocol) + payload;
}

// Ones' complement sum of big-endian words, with an odd last byte taken as the high half of a
// word. Carries are folded back in before inverting: FF FF 00 02 sums to 0x10001, folds to 0x0002
// and yields 0xFFFD.
static uint16_t checksum16(const uint8_t *p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

Bytes ipv4(uint32_t src, uint32_t dst, uint8_t protocol, const Bytes &payload, Ip4Options o) {
    size_t header = size_t(o.ihl_words) * 4;
    // At least 20 bytes are allocated so the fixed field writes below stay in bounds. An ihl_words
    // of 3 thus gives a 20-byte header that claims 12.
    Bytes h(header < 20 ? 20 : header, 0);
    h[0] = uint8_t(0x40 | (o.ihl_words & 0x0F));
    uint16_t total = o.total_length >= 0 ? uint16_t(o.total_length) : uint16_t(h.size() + payload.size());
    h[2] = uint8_t(total >> 8);
    h[3] = uint8_t(total);
    h[8] = o.ttl;
    h[9] = protocol;
    Bytes s = be32(src), d = be32(dst);
    std::memcpy(&h[12], s.data(), 4);
    std::memcpy(&h[16], d.data(), 4);
    // Must run after every other field is set and while bytes 10 and 11 are still zero. An
    // overridden total length is covered too, so the checksum still matches.
    uint16_t c = checksum16(h.data(), h.size());
    h[10] = uint8_t(c >> 8);
    h[11] = uint8_t(c);
    return h + payload;
}

Bytes ipv6(const Ip6 &src, const Ip6 &dst, uint8_t next_header, const Bytes &payload, Ip6Options o) {
    Bytes h(40, 0);
    h[0] = uint8_t(o.version << 4);
    uint16_t plen = o.payload_length >= 0 ? uint16_t(o.payload_length) : uint16_t(payload.size());
    h[4] = uint8_t(plen >> 8);
    h[5] = uint8_t(plen);
    h[6] = next_header;
    h[7] = o.hop_limit;
    std::memcpy(&h[8], src.data(), 16);
    std::memcpy(&h[24], dst.data(), 16);
    return h + payload;
}

Bytes udp(uint16_t src_port, uint16_t dst_port, const Bytes &payload) {
    // The zero checksum means "not computed" over IPv4.
    return be16(src_port) + be16(dst_port) + be16(uint16_t(8 + payload.size())) + be16(0) + payload;
}

Bytes tcp(uint16_t src_port, uint16_t dst_port, uint8_t flags, const Bytes &payload,
          uint8_t data_offset_words) {
    Bytes h = be16(src_port) + be16(dst_port) + be32(1000) + be32(0);
    h.push_back(uint8_t(data_offset_words << 4));
    h.push_back(flags);
    h = h + be16(65535) + be16(0) + be16(0);
    // Values below 5 shrink only the offset field; the header keeps its 20 bytes.
    if (data_offset_words > 5) h = h + zeros(size_t(data_offset_words - 5) * 4);
    return h + payload;
}

Bytes icmp(uint8_t type, uint8_t code, const Bytes &payload) {
    return Bytes{type, code, 0, 0} + payload;
}

Bytes sctp(uint16_t src_port, uint16_t dst_port, const Bytes &payload) {
    return be16(src_port) + be16(dst_port) + be32(0xC0FFEE) + be32(0) + payload;
}

Bytes teredo_origin(uint16_t port, uint32_t address) {
    // Teredo carries the origin port and address with all bits inverted: 0x1234 is written as ED
    // CB.
    return Bytes{0x00, 0x00} + be16(uint16_t(~port)) + be32(~address);
}

Bytes teredo_auth(uint8_t client_id_length, uint8_t auth_value_length) {
    Bytes h{0x00, 0x01, client_id_length, auth_value_length};
    h = h + filler(client_id_length, 0x11) + filler(auth_value_length, 0x55);
    return h + filler(8, 0x99) + Bytes{0x00};  // nonce, confirmation
}

Bytes teredo_trailer(uint8_t type, const Bytes &value) {
    return Bytes{type, uint8_t(value.size())} + value;
}

Bytes ayiya(const AyiyaHeader &a) {
    Bytes h{uint8_t(a.identity_length << 4 | (a.identity_type & 0x0F)),
            uint8_t(a.signature_length << 4 | (a.hash_method & 0x0F)),
            uint8_t(a.auth_method << 4 | (a.opcode & 0x0F)), a.next_header};
    h = h + be32(0x5F000000);  // epoch time
    // The identity size is a power of two and the signature size a multiple of four: the defaults
    // 4 and 5 give 16 and 20 bytes, 44 with the 8 before them. The caller appends the payload.
    return h + filler(size_t(1) << a.identity_length, 0x20) + filler(size_t(a.signature_length) * 4, 0x80);
}

bool write_pcap(const std::string &path, const std::vector<Packet> &packets, bool nanosecond,
                int snaplen, int link_type) {
    // A dead handle captures nothing; it only supplies the link type, snap length and timestamp
    // precision for the file header.
    pcap_t *dead = pcap_open_dead_with_tstamp_precision(
        link_type, snaplen, nanosecond ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    if (!dead) return false;
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    if (!dumper) {
        pcap_close(dead);
        return false;
    }
    for (const Packet &p : packets) {
        pcap_pkthdr h{};
        h.ts.tv_sec = time_t(p.ts_sec);
        // In a nanosecond file this field holds nanoseconds despite its name; the value is passed
        // on unconverted.
        h.ts.tv_usec = suseconds_t(p.ts_frac);
        h.caplen = uint32_t(p.bytes.size());
        h.len = p.wire_length ? p.wire_length : h.caplen;
        pcap_dump(reinterpret_cast<u_char *>(dumper), &h, p.bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

bool set_record_length(const std::string &path, size_t index, uint32_t captured_length) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The writer uses this machine's byte order: a 24-byte file header, then
    // per record a 16-byte header (captured length at 8) and the data.
    size_t at = 24;
    // Records have no index, so each is reached by adding up the stored lengths before it. If
    // record 0 holds 60 bytes, record 1 starts at 24 + 16 + 60 = 100. A length altered earlier
    // misleads this walk, so change later records first.
    for (size_t i = 0;; ++i) {
        // Checked before the index so the chosen header is known to be complete; an unreadable
        // file gives no bytes and ends here too.
        if (at + 16 > bytes.size()) return false;
        if (i == index) break;
        uint32_t length;
        std::memcpy(&length, bytes.data() + at + 8, sizeof length);
        at += 16 + size_t(length);
    }
    std::memcpy(bytes.data() + at + 8, &captured_length, sizeof captured_length);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing here lets a failed open or write show in the result, which the destructor could not
    // report.
    return bool(out.flush());
}

}  // namespace pb
