// A second, deliberately plain implementation of the tunnel parsers, written
// from the documented rules and nothing else: raw indexing after explicit
// length tests, no shared helpers with the plug-in. The fuzz targets run both
// on the same bytes and require the same result, the same record bytes, the
// same digest input and the same payload offset.
//
// Where the rules leave a bound to the implementer, the model follows the
// plug-in's stated choice:
//   - outer TTL / hop limit missing from the capture: not stored, bit clear;
//   - inner transport fields: taken only when the data holds every byte read
//     for that protocol (2 ICMP, 4 UDP/SCTP, 14 TCP), otherwise none is set
//     and the payload offset stays at the end of the fixed header.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "plugin_api/link_layer.h"
#include "plugin_api/plugin_api.h"
#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace ref {

// What one parse leaves besides the record: the bytes fed to the digest since
// its last restart, whether it was restarted, and the payload offset.
struct State {
    std::vector<uint8_t> fed;
    bool restarted = false;
    uint32_t payload_offset = 0;
    const uint8_t *packet_start = nullptr;

    void feed(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        fed.insert(fed.end(), b, b + n);
    }
    void restart() {
        fed.clear();
        restarted = true;
    }
};

inline uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline int parse_ipv6(const uint8_t *h, uint32_t length, TunnelRecord &t, State &s,
                      bool trailers_allowed) {
    if (length < 40) return 1;
    t.ip_version = h[0] >> 4;
    t.l4protocol = h[6];
    if (t.ip_version != 6) return 1;
    const uint64_t remaining = length - 40u;
    const uint64_t plen = rd16(h + 4);
    int result = 0;
    if (plen > remaining) return 1;
    if (plen < remaining) {
        if (!trailers_allowed) return 1;
        int64_t left = static_cast<int64_t>(remaining - plen);
        if (left == 1) return 1;
        uint64_t at = 40 + plen;
        for (;;) {
            // left >= 2 here, so both the type and the length byte are in the data.
            const uint8_t type = h[at];
            if (type == 1) t.teredo_trailers |= 1;
            else if (type == 3) t.teredo_trailers |= 2;
            else if (type == 4) t.teredo_trailers |= 4;
            else if (type == 5) t.teredo_trailers |= 8;
            else return 1;
            const int64_t step = 2 + int64_t{h[at + 1]};
            left -= step;
            if (left < 0 || left == 1) return 1;
            if (left == 0) break;
            at += static_cast<uint64_t>(step);
        }
        t.valid |= VALID_TEREDO_TRAILERS;
        result = 66;
    }
    t.valid |= VALID_IPV6 | VALID_L4PROTOCOL | VALID_ADDR6 | VALID_HOP;
    std::memcpy(t.srcaddr6, h + 8, 16);
    std::memcpy(t.dstaddr6, h + 24, 16);
    t.hop = h[7];
    s.feed(t.srcaddr6, 16);
    s.feed(t.dstaddr6, 16);
    s.feed(&t.l4protocol, 1);

    const uint8_t *p = h + 40;
    const uint64_t avail = length - 40u;
    uint32_t add = 0;
    const uint8_t nh = t.l4protocol;
    if ((nh == 1 || nh == 58) && avail >= 2) {
        t.icmp_type_code = static_cast<uint16_t>(p[0] * 256 + p[1]);
        t.valid |= VALID_ICMP_TYPE_CODE;
        add = 4;
    } else if (((nh == 17 || nh == 132) && avail >= 4) || (nh == 6 && avail >= 14)) {
        std::memcpy(&t.srcport, p, 2);
        std::memcpy(&t.dstport, p + 2, 2);
        t.valid |= VALID_PORT;
        s.feed(p, 2);
        s.feed(p + 2, 2);
        if (nh == 17) add = 8;
        if (nh == 132) add = 12;
        if (nh == 6) {
            t.tcp_flags = p[13];
            t.valid |= VALID_TCP_FLAGS;
            add = 4u * (p[12] >> 4);
        }
    }
    s.payload_offset = static_cast<uint32_t>(p - s.packet_start) + add;
    return result;
}

inline bool link_local_mask(const uint8_t *a) { return (a[0] & 0xFE) == 0xFE && (a[1] & 0x80) == 0x80; }

inline int parse_teredo(const uint8_t *d, uint32_t length, const uint8_t *record, TunnelRecord &t,
                        State &s) {
    if (length < 40) return 1;
    uint64_t at = 0, rem = length;
    while (d[at] == 0x00 && d[at + 1] <= 0x01) {  // rem >= 40 at every test
        uint64_t header;
        if (d[at + 1] == 0x00) {
            t.teredo_headers |= TEREDO_HDR_ORIGIN;
            header = 8;
        } else {
            t.teredo_headers |= TEREDO_HDR_AUTH;
            header = 13u + d[at + 2] + d[at + 3];
        }
        t.valid |= VALID_TEREDO_HEADERS;
        if (header > rem || rem - header < 40) return 1;
        at += header;
        rem -= header;
    }
    const int r = parse_ipv6(d + at, static_cast<uint32_t>(rem), t, s, true);
    if (r != 0 && r != 66) return 1;
    const uint16_t sp = fuzz::record_field<uint16_t>(record, FR_SRC_PORT);
    const uint16_t dp = fuzz::record_field<uint16_t>(record, FR_DST_PORT);
    bool teredo;
    if (t.srcaddr6[0] == 0x20 && t.srcaddr6[1] == 0x01) teredo = true;
    else if (t.dstaddr6[0] == 0x20 && t.dstaddr6[1] == 0x01) teredo = true;
    else if (sp == 53 || dp == 53) teredo = false;
    else teredo = link_local_mask(t.srcaddr6) || link_local_mask(t.dstaddr6);
    if (teredo) {
        t.mechanism |= MECH_TEREDO;
        t.valid |= VALID_MECHANISM;
    } else {
        t.valid = 0;
        s.restart();
    }
    return 0;
}

inline int parse_ayiya(const uint8_t *d, uint32_t length, TunnelRecord &t, State &s) {
    if ((d[1] & 0x0F) > 2 || (d[2] >> 4) > 2 || (d[2] & 0x0F) > 7 || d[3] != 41) return 1;
    const uint64_t header = 8 + (uint64_t{1} << (d[0] >> 4)) + 4u * (d[1] >> 4);
    if (header > length) return 1;
    if (parse_ipv6(d + header, static_cast<uint32_t>(length - header), t, s, false) != 0) return 1;
    t.mechanism |= MECH_AYIYA;
    t.valid |= VALID_MECHANISM;
    return 0;
}

inline uint8_t address_form(const uint8_t *a) {
    if (a[0] == 0x20 && a[1] == 0x02) return MECH_6TO4;
    if (a[10] == 0x5E && a[11] == 0xFE) return MECH_ISATAP;
    if (a[0] == 0xFE && a[1] == 0x80 && a[10] == 0 && a[11] == 0) return MECH_6OVER4;
    return 0;
}

inline int parse_proto41(const uint8_t *d, uint32_t length, const uint8_t *record, TunnelRecord &t,
                         State &s) {
    if (parse_ipv6(d, length, t, s, false) != 0) return 1;
    const uint32_t relay = 0xC0586301;
    if (fuzz::record_field<uint32_t>(record, FR_SRC_IP) == relay ||
        fuzz::record_field<uint32_t>(record, FR_DST_IP4) == relay) {
        t.mechanism |= MECH_6TO4;
    } else {
        t.mechanism |= address_form(t.srcaddr6);
        t.mechanism |= address_form(t.dstaddr6);
    }
    if (t.mechanism == 0) t.mechanism = MECH_6IN4;
    t.valid |= VALID_MECHANISM;
    s.feed(&t.valid, 4);
    return 0;
}

inline bool tag_type(uint16_t x) {
    return x == 0x8100 || x == 0x88A8 || x == 0x9100 || x == 0x9200 || x == 0x9300;
}

// The link layer. `record` is the model's own copy of the FlowRecord; the
// host's parser is called on it, as the plug-in calls it on the real one.
// The link type is a DLT_ number (Ethernet or Linux cooked); where each
// header keeps its fields is the one layout of plugin_api/link_layer.h.
inline int parse_eth(const uint8_t *f, uint32_t length, uint8_t *record, TunnelRecord &t,
                     State &s, int32_t link_type = zembrat::kLinkEthernet) {
    const uint32_t captured = length;  // the host gets it all; `length` may end at a PPPoE payload
    uint16_t type;
    uint64_t pos;
    uint8_t macs[12] = {};  // source, then destination
    if (link_type == zembrat::kLinkEthernet) {
        if (length <= 13) return 1;
        type = rd16(f + 12);
        std::memcpy(macs, f + 6, 6);
        std::memcpy(macs + 6, f, 6);
        pos = 14;
    } else {
        const zembrat::CookedLayout &l =
            link_type == zembrat::kLinkCookedV1 ? zembrat::kCookedV1Layout : zembrat::kCookedV2Layout;
        if (length < l.length) return 1;
        type = rd16(f + l.protocol_at);
        const uint32_t address_length =
            l.address_length_bytes == 2 ? rd16(f + l.address_length_at) : f[l.address_length_at];
        if (address_length == 6) std::memcpy(macs, f + l.address_at, 6);
        pos = l.length;
    }
    if (type <= 0x05DC) return 1;
    if (zembrat_mac_offset != 0) {
        uint8_t *area = record + zembrat_mac_offset;
        std::memcpy(area, macs, 12);
        s.feed(area, 12);
    }
    uint64_t rem = length - pos;
    for (;;) {
        if (tag_type(type)) {
            if (rem < 4) return 1;
            type = rd16(f + pos + 2);
            pos += 4;
            rem -= 4;
        } else if (type == 0x8847 || type == 0x8848) {
            if (rem < 4) return 1;
            const bool more = (f[pos] & 0x7F) == 0 && f[pos + 1] == 0;
            pos += 4;
            rem -= 4;
            if (more) continue;
            if (rem == 0) return 1;
            const int nibble = f[pos] >> 4;
            if (nibble == 4) type = 0x0800;
            else if (nibble == 6) type = 0x86DD;
            else return 1;
        } else if (type == 0x8864) {
            // PPPoE session: 0x11, code 0, session, length (>= 2), PPP protocol.
            if (rem < 8) return 1;
            const uint16_t ppp_length = rd16(f + pos + 4);
            const uint16_t protocol = rd16(f + pos + 6);
            if (f[pos] != 0x11 || f[pos + 1] != 0 || ppp_length < 2) return 1;
            // Bytes past the PPP frame are padding: the packet ends there.
            if (uint64_t{ppp_length} - 2 < rem - 8) length = static_cast<uint32_t>(pos + 6 + ppp_length);
            pos += 8;
            rem = length - pos;
            if (protocol == 0x0021) type = 0x0800;
            else if (protocol == 0x0057) type = 0x86DD;
            else return 1;
            break;
        } else {
            break;
        }
    }
    if (type != 0x0800 && type != 0x86DD) return 1;

    const uint64_t hash = record_process_packet(f, captured, record);
    if (hash == 0) return 1;
    const uint64_t ttl_at = pos + (type == 0x86DD ? 7 : 8);
    if (ttl_at < length) {
        t.ttl_hop = f[ttl_at];
        t.valid |= VALID_TTL_HOP;
    }
    uint32_t length_copy = captured;
    get_packet_data(&length_copy, &s.payload_offset);
    if (type == 0x0800 && pos < length) {
        const uint64_t ihl = 4u * (f[pos] & 0x0F);
        if (ihl <= rem && rem - ihl > 40) {
            const uint8_t *data = f + pos + ihl;
            uint64_t left = rem - ihl;
            const uint8_t proto = fuzz::record_field<uint8_t>(record, FR_PROTOCOL);
            const bool port5072 = fuzz::record_field<uint16_t>(record, FR_SRC_PORT) == 5072 ||
                                  fuzz::record_field<uint16_t>(record, FR_DST_PORT) == 5072;
            if (proto == 41) {
                parse_proto41(data, static_cast<uint32_t>(left), record, t, s);
            } else if (proto == 17 && !port5072) {
                parse_teredo(data + 8, static_cast<uint32_t>(left - 8), record, t, s);
            } else if (proto == 17) {
                if (left - 8 > 48) parse_ayiya(data + 8, static_cast<uint32_t>(left - 8), t, s);
            } else if (proto == 6 && port5072) {
                const uint64_t th = 4u * (data[12] >> 4);
                if (th <= left && left - th > 48)
                    parse_ayiya(data + th, static_cast<uint32_t>(left - th), t, s);
            }
        }
    }
    s.feed(&hash, 8);
    return 0;
}

}  // namespace ref

namespace ref {

// The digest the plug-in holds must equal one over what the model says was
// fed: `prefix` (fed by the caller before the parse) unless the parse
// restarted the digest, then the model's bytes.
inline void check_digest(const MD5_CTX &real, const uint8_t *prefix, size_t prefix_length,
                         const State &s) {
    MD5_CTX actual = real, expected;
    MD5_Init(&expected);
    if (!s.restarted && prefix_length) MD5_Update(&expected, prefix, prefix_length);
    if (!s.fed.empty()) MD5_Update(&expected, s.fed.data(), s.fed.size());
    unsigned char a[16], b[16];
    MD5_Final(a, &actual);
    MD5_Final(b, &expected);
    FUZZ_CHECK(std::memcmp(a, b, 16) == 0);
}

}  // namespace ref
