// The host's packet parser: Ethernet II or a Linux cooked header, VLAN
// tags, MPLS label stacks and PPPoE sessions (the walk the tunnel plug-in
// shares, plugin_api/link_layer.h), then IPv4
// (RFC 791) or IPv6 (RFC 8200) and TCP, UDP, SCTP, ICMP, ICMPv6.
// Fills the FlowRecord's outer-flow fields and returns the outer flow hash.
#include <bit>
#include <cstring>
#include <type_traits>

#include "host/services/flow_hash.h"
#include "host/services/flow_record.h"
#include "host/services/packet_filter.h"
#include "host/services/packet_parser.h"
#include "plugin_api/byte_view.h"
#include "plugin_api/link_layer.h"
#include "plugin_api/plugin_api.h"

using zembrat::ByteView;

extern "C" {
ZEMBRAT_EXPORT uint64_t zembrat_mac_offset = host::kDefaultMacOffset;
}

namespace {

constexpr int kMaxIp6Extensions = 8;

// Payload offset of the latest packet taken, for get_packet_data.
uint32_t g_payload_offset = 0;
uint32_t g_last_length = 0;
host::ParserDeclines g_declines;
// The link type of the frames handed over, as the input announced it
// (record_link_type). One for the whole process: the host runs one input.
int32_t g_link_type = zembrat::kLinkEthernet;

struct Parsed {
    uint8_t version = 0;
    uint8_t protocol = 0;
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
    const uint8_t *src = nullptr;  // wire-order address bytes inside the frame
    const uint8_t *dst = nullptr;
    uint32_t payload_offset = 0;
    uint32_t octets = 0;     // IP-layer length as on the wire, not as captured
    uint8_t tcp_flags = 0;   // outer TCP only
};

// Transport header at `at`; ports and payload offset. False when the fixed
// header (TCP: with its options) is not all captured.
bool parse_transport(const ByteView &frame, uint32_t at, Parsed &p) {
    switch (p.protocol) {
    case 6: {  // TCP
        auto off = frame.u8(at + 12);
        if (!off) return false;
        uint32_t header = uint32_t(*off >> 4) * 4;
        if (header < 20 || !frame.has(at, header)) return false;
        p.src_port = *frame.be16(at);
        p.dst_port = *frame.be16(at + 2);
        p.tcp_flags = *frame.u8(at + 13);  // inside the header checked above
        p.payload_offset = at + header;
        return true;
    }
    case 17:    // UDP
    case 132: { // SCTP common header
        uint32_t header = p.protocol == 17 ? 8 : 12;
        if (!frame.has(at, header)) return false;
        p.src_port = *frame.be16(at);
        p.dst_port = *frame.be16(at + 2);
        p.payload_offset = at + header;
        return true;
    }
    case 1:     // ICMP
    case 58: {  // ICMPv6: type and code go in the destination port
        if (!frame.has(at, 8)) return false;
        p.src_port = 0;
        p.dst_port = *frame.be16(at);
        p.payload_offset = at + 8;
        return true;
    }
    default:  // other protocols: no ports, payload right after the IP header
        p.payload_offset = at;
        return true;
    }
}

bool parse_ipv4(const ByteView &frame, uint32_t at, Parsed &p) {
    auto b0 = frame.u8(at);
    if (!b0 || (*b0 >> 4) != 4) return false;
    uint32_t header = uint32_t(*b0 & 0x0F) * 4;
    if (header < 20 || !frame.has(at, header)) return false;
    p.version = 4;
    p.protocol = *frame.u8(at + 9);
    // The total length, so a frame cut by the snapshot length still counts
    // what was on the wire. A length below the header's own is what captures
    // of segmentation offload show (often 0): the captured bytes are then the
    // best count there is.
    uint16_t total = *frame.be16(at + 2);
    p.octets = total >= header ? total : frame.length() - at;
    p.src = frame.data() + at + 12;
    p.dst = frame.data() + at + 16;
    // A later fragment carries no transport header: no ports.
    uint16_t fragment_offset = *frame.be16(at + 6) & 0x1FFF;
    if (fragment_offset != 0) {
        p.payload_offset = at + header;
        return true;
    }
    return parse_transport(frame, at + header, p);
}

bool is_ip6_extension(uint8_t next) { return next == 0 || next == 43 || next == 44 || next == 60; }

// Steps over at most kMaxIp6Extensions extension headers (hop-by-hop,
// routing, fragment, destination options); a longer chain is taken as it
// stands at that point, with no ports.
bool parse_ipv6(const ByteView &frame, uint32_t at, Parsed &p) {
    auto b0 = frame.u8(at);
    if (!b0 || (*b0 >> 4) != 6 || !frame.has(at, 40)) return false;
    p.version = 6;
    // Payload length + the fixed header. Zero before a hop-by-hop header is a
    // jumbogram (RFC 2675), whose length is in an option: count what was
    // captured. Otherwise not the captured length, which may hold padding.
    uint16_t payload = *frame.be16(at + 4);
    p.octets = payload == 0 && *frame.u8(at + 6) == 0 ? frame.length() - at : 40u + payload;
    p.src = frame.data() + at + 8;
    p.dst = frame.data() + at + 24;
    uint8_t next = *frame.u8(at + 6);
    uint32_t pos = at + 40;
    bool later_fragment = false;
    for (int i = 0; i < kMaxIp6Extensions && is_ip6_extension(next); ++i) {
        auto n = frame.u8(pos), len = frame.u8(pos + 1);
        if (!n || !len) return false;
        uint32_t size = next == 44 ? 8 : (uint32_t(*len) + 1) * 8;
        if (!frame.has(pos, size)) return false;
        if (next == 44 && (*frame.be16(pos + 2) & 0xFFF8) != 0) later_fragment = true;
        next = *n;
        pos += size;
    }
    p.protocol = next;
    if (later_fragment || is_ip6_extension(next)) {
        p.payload_offset = pos;
        return true;
    }
    return parse_transport(frame, pos, p);
}

void fill_record(const Parsed &p, const zembrat::LinkHeader &link, void *record) {
    auto *r = static_cast<uint8_t *>(record);
    // The addresses, and zeros in the rest of their area up to the version:
    // each byte written once.
    static_assert(FR_DST_IP4 == FR_SRC_IP + 4 && FR_DST_IP6 == FR_SRC_IP + 16 &&
                  FR_IP_VERSION == FR_DST_IP6 + 24);
    if (p.version == 4) {
        host::set_record_field<uint32_t>(r, FR_SRC_IP, *ByteView(p.src, 4).be32(0));
        host::set_record_field<uint32_t>(r, FR_DST_IP4, *ByteView(p.dst, 4).be32(0));
        std::memset(r + FR_DST_IP4 + 4, 0, FR_IP_VERSION - (FR_DST_IP4 + 4));
    } else {
        host::ip6_to_record(p.src, r, FR_SRC_IP);
        host::ip6_to_record(p.dst, r, FR_DST_IP6);
        std::memset(r + FR_DST_IP6 + 16, 0, FR_IP_VERSION - (FR_DST_IP6 + 16));
    }
    host::set_record_field<uint8_t>(r, FR_IP_VERSION, p.version);
    host::set_record_field<uint8_t>(r, FR_PROTOCOL, p.protocol);
    host::set_record_field<uint16_t>(r, FR_SRC_PORT, p.src_port);
    host::set_record_field<uint16_t>(r, FR_DST_PORT, p.dst_port);
    host::set_record_field<uint64_t>(r, host::kOctetsOffset, p.octets);
    host::set_record_field<uint8_t>(r, host::kTcpFlagsOffset, p.tcp_flags);
    if (zembrat_mac_offset != 0) zembrat::copy_mac_area(link, r + zembrat_mac_offset);
}

// `n` bytes (at most 8) read as a little-endian number, whatever the host.
template <size_t n>
uint64_t load_le(const uint8_t *bytes) {
    uint64_t v = 0;
    std::memcpy(&v, bytes, n);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The words of the key flow_hash.h describes, made from the fields: bytes
// 0-5 the version, protocol and ports (big-endian), 6-21 the source address
// and 22-37 the destination (an IPv4 one in the first 4 bytes of its 16),
// 38-39 zero; each word read little-endian.
uint64_t hash_of(const Parsed &p) {
    const uint64_t head = uint64_t{p.version} | uint64_t{p.protocol} << 8 |
                          uint64_t{__builtin_bswap16(p.src_port)} << 16 |
                          uint64_t{__builtin_bswap16(p.dst_port)} << 32;
    const uint8_t *s = p.src, *d = p.dst;
    if (p.version == 4) {
        const uint64_t words[5] = {head | load_le<2>(s) << 48, load_le<2>(s + 2),
                                   load_le<2>(d) << 48, load_le<2>(d + 2), 0};
        return host::flow_hash_words(words);
    }
    const uint64_t words[5] = {head | load_le<2>(s) << 48, load_le<8>(s + 2),
                               load_le<8>(s + 8) >> 16 | load_le<2>(d) << 48, load_le<8>(d + 2),
                               load_le<8>(d + 8) >> 16};
    return host::flow_hash_words(words);
}

}  // namespace

namespace host {

uint64_t g_last_flow_key = 0;

uint32_t last_packet_length() { return g_last_length; }
const ParserDeclines &parser_declines() { return g_declines; }

uint64_t flow_hash(const uint8_t key[kFlowKeySize]) {
    // Five 8-byte little-endian words (the last one zero-padded), each folded
    // in with one multiply and a shift: five dependent multiplies instead of
    // the 38 of a byte-wise hash. The words are read as little-endian on
    // every host, so a key hashes the same everywhere.
    uint64_t w[5] = {};
    std::memcpy(w, key, kFlowKeySize);
    if constexpr (std::endian::native == std::endian::big)
        for (uint64_t &v : w) v = __builtin_bswap64(v);
    return flow_hash_words(w);
}

}  // namespace host

extern "C" {

// Declines (returns 0, record untouched) anything that is not IPv4 or IPv6
// behind the link header, tags, labels and a PPPoE session, or whose IP or
// transport header is cut short. Reads nothing past `length` (nor past a
// PPPoE payload's end); allocates nothing.
ZEMBRAT_EXPORT uint64_t record_process_packet(const uint8_t *frame, uint32_t length, void *record) {
    g_payload_offset = 0;
    g_last_length = length;
    if (frame == nullptr || record == nullptr) return 0;
    // -f: a frame the filter rejects is declined like one not read as IP.
    if (host::g_packet_filter != nullptr) [[unlikely]] return host::process_filtered(frame, length, record);
    const ByteView view(frame, length);
    auto link = zembrat::link_header(view, g_link_type);
    if (!link) { ++g_declines.not_ethernet; return 0; }
    auto ip = zembrat::walk_to_ip(view, *link);
    if (!ip) { ++g_declines.no_ip; return 0; }
    const ByteView packet(frame, ip->end);
    Parsed p;
    bool ok = ip->type == zembrat::kEtherTypeIpv4 ? parse_ipv4(packet, ip->at, p)
                                                  : parse_ipv6(packet, ip->at, p);
    if (!ok) { ++g_declines.bad_ip; return 0; }
    fill_record(p, *link, record);
    g_payload_offset = p.payload_offset;
    return host::g_last_flow_key = hash_of(p);
}

// The input says which link type its frames have: the host's parser is
// handed bare frames (record_process_packet has no argument for it), and
// only the input, which opened the capture, knows. An optional service,
// looked up by name, so that the plug-ins still load into a host without it.
ZEMBRAT_EXPORT int record_link_type(int32_t link_type) {
    static_assert(std::is_same_v<decltype(&record_link_type), record_link_type_fn>);
    if (!zembrat::is_walked_link_type(link_type)) return 1;
    if (!host::packet_filter_link_type(link_type)) return 1;
    g_link_type = link_type;
    return 0;
}

// Writes the payload offset of the latest packet taken (0 after a declined
// one). `length` is neither read nor written.
ZEMBRAT_EXPORT int get_packet_data(uint32_t * /*length*/, uint32_t *offset) {
    if (offset != nullptr) *offset = g_payload_offset;
    return 0;
}

}  // extern "C"
