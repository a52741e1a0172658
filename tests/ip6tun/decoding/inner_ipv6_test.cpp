// parse_ipv6: the fixed-header checks, the trailer walk, the transport fields,
// the payload offset and the digest contributions.
#include "tests/ip6tun/decoding/core_fixture.h"

namespace core_test {
namespace {

using pb::Bytes;
using pb::teredo_trailer;

// Neither address matters to the outcome here, since parse_ipv6 is tested without any mechanism
// check; the rows vary the header, trailers and transport data instead.
constexpr const char *S = "2001:db8::1";
constexpr const char *D = "2001:db8::2";
// No outer TTL bit is expected in this table: the record starts as zeros and the parser is called
// directly, without a classifier around it.
constexpr uint32_t kDecoded = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_HOP;
// Bytes in front of the inner header, standing for the outer headers: the
// payload offset is measured from the packet start, not from the header.
constexpr uint32_t kPrefix = 42;
// Lies outside the range of a 32-bit offset, so it cannot be mistaken for an expected position.
constexpr int64_t kUntouched = -1;

// Sets the hop limit to 33 over whatever the options hold, matching decoded(). A false version or
// payload length given in the options is kept, which is how the malformed headers are made.
Bytes v6(uint8_t next_header, const Bytes &payload, pb::Ip6Options o = {}) {
    o.hop_limit = 33;
    return pb::ipv6(pb::ip6(S), pb::ip6(D), next_header, payload, o);
}
// The result stays 0, which fits packets without trailers. Rows with accepted trailers replace it
// with 66 and add the trailer bits.
Want decoded(uint8_t next_header, uint32_t more_valid = 0) {
    Want w;
    w.valid = kDecoded | more_valid;
    w.ip_version = 6;
    w.l4protocol = next_header;
    w.src = S;
    w.dst = D;
    w.hop = 33;
    return w;
}
// A refusal after the length check leaves the version and next header bytes behind but no valid
// bit, so readers must go by the valid word. Data shorter than 40 bytes leaves not even these, so
// that row starts from an empty Want.
Want refused(uint8_t version, uint8_t next_header) {
    Want w;
    w.result = 1;
    w.ip_version = version;
    w.l4protocol = next_header;
    return w;
}
template <typename F>
Want with(Want w, F f) {
    f(w);
    return w;
}

// trailers_allowed is handed straight to the parser: with 0, bytes behind the inner payload are a
// refusal; with 1 they are walked as Teredo trailers.
struct Ipv6Case {
    const char *name;
    Bytes data;
    int trailers_allowed;
    Want want;
    int64_t offset;  // from the packet start; kUntouched: not written
    Bytes fed;
};

std::vector<Ipv6Case> ipv6_cases() {
    // 8 header bytes and 4 of payload make 12, so the row that claims size() + 1 = 13 runs exactly
    // one byte past the data.
    const Bytes udp = pb::udp(1234, 3544, pb::filler(4));
    // Also the source of the shortened TCP rows: cut to 12 bytes it ends just before the data
    // offset, cut to 13 just before the flags.
    const Bytes tcp = pb::tcp(40000, 80, 0x12, pb::filler(3));
    // A trailer needs at least two bytes, type and length, so one leftover byte is refused. Its
    // bit is set before its length is checked and stays after a refusal; an unknown type sets
    // none. Nonce and random port give 1 + 8 = 9, and a repeated type changes nothing. With a
    // transport header cut short, the packet still decodes with result 0, but no port is stored or
    // fed and the offset falls back to 42 + 40 = 82. ICMP type 1 code 4 reads as 1 * 256 + 4 =
    // 260.
    std::vector<Ipv6Case> c = {
        {"39 bytes", cut(v6(59, {}), 39), 0, with(Want{}, [](Want &w) { w.result = 1; }),
         kUntouched, {}},
        {"bare 40-byte header, next header 59", v6(59, {}), 0, decoded(59), kPrefix + 40, inner(S, D, 59)},
        {"version 4 in byte 0", v6(17, udp, {.version = 4}), 0, refused(4, 17), kUntouched, {}},
        {"payload length one past the data", v6(17, udp, {.payload_length = int(udp.size()) + 1}), 1,
         refused(6, 17), kUntouched, {}},
        {"surplus with trailers forbidden", v6(59, {}) + teredo_trailer(1, {}), 0, refused(6, 59), kUntouched, {}},
        {"one surplus byte", v6(59, {}) + Bytes{0x01}, 1, refused(6, 59), kUntouched, {}},
        {"nonce trailer without value", v6(59, {}) + Bytes{0x01, 0x00}, 1,
         with(decoded(59, VALID_TEREDO_TRAILERS), [](Want &w) { w.result = 66; w.trailers = TRAILER_NONCE; }),
         kPrefix + 40, inner(S, D, 59)},
        {"nonce (4) then random port (2)",
         v6(59, {}) + teredo_trailer(1, pb::filler(4)) + teredo_trailer(5, pb::filler(2)), 1,
         with(decoded(59, VALID_TEREDO_TRAILERS), [](Want &w) { w.result = 66; w.trailers = 9; }),
         kPrefix + 40, inner(S, D, 59)},
        {"all four types, one repeated",
         v6(59, {}) + teredo_trailer(4, {}) + teredo_trailer(3, pb::filler(6)) + teredo_trailer(4, pb::filler(1)) +
             teredo_trailer(1, pb::filler(8)) + teredo_trailer(5, {}),
         1, with(decoded(59, VALID_TEREDO_TRAILERS), [](Want &w) { w.result = 66; w.trailers = 15; }),
         kPrefix + 40, inner(S, D, 59)},
        {"trailer leaves exactly one byte", v6(59, {}) + teredo_trailer(3, pb::filler(2)) + Bytes{0x01}, 1,
         with(refused(6, 59), [](Want &w) { w.trailers = TRAILER_ALT_ADDRESS; }), kUntouched, {}},
        {"trailer of type 2", v6(59, {}) + teredo_trailer(2, {}), 1, refused(6, 59), kUntouched, {}},
        {"bits of the trailers met before a bad type stay",
         v6(59, {}) + teredo_trailer(3, {}) + teredo_trailer(1, {}) + teredo_trailer(6, {}), 1,
         with(refused(6, 59), [](Want &w) { w.trailers = TRAILER_ALT_ADDRESS | TRAILER_NONCE; }), kUntouched, {}},
        {"trailer length runs past the end: its bit is set first", v6(59, {}) + Bytes{0x04, 0x05, 0x00, 0x00}, 1,
         with(refused(6, 59), [](Want &w) { w.trailers = TRAILER_ND_OPTION; }), kUntouched, {}},
        {"trailer length 255 after a good one", v6(59, {}) + teredo_trailer(1, {}) + Bytes{0x05, 0xFF}, 1,
         with(refused(6, 59), [](Want &w) { w.trailers = TRAILER_NONCE | TRAILER_RANDOM_PORT; }), kUntouched, {}},
        {"inner TCP, data offset 5", v6(6, tcp), 0,
         with(decoded(6, VALID_PORT | VALID_TCP_FLAGS),
              [](Want &w) { w.srcport = 40000; w.dstport = 80; w.tcp_flags = 0x12; }),
         kPrefix + 40 + 20, inner(S, D, 6) + ports(40000, 80)},
        {"inner TCP, data offset 8", v6(6, pb::tcp(1, 2, 0x02, {}, 8)), 0,
         with(decoded(6, VALID_PORT | VALID_TCP_FLAGS), [](Want &w) { w.srcport = 1; w.dstport = 2; w.tcp_flags = 2; }),
         kPrefix + 40 + 32, inner(S, D, 6) + ports(1, 2)},
        {"inner UDP", v6(17, udp), 0,
         with(decoded(17, VALID_PORT), [](Want &w) { w.srcport = 1234; w.dstport = 3544; }), kPrefix + 48,
         inner(S, D, 17) + ports(1234, 3544)},
        {"inner SCTP", v6(132, pb::sctp(5000, 5001, {})), 0,
         with(decoded(132, VALID_PORT), [](Want &w) { w.srcport = 5000; w.dstport = 5001; }), kPrefix + 52,
         inner(S, D, 132) + ports(5000, 5001)},
        {"inner ICMPv6 type 1 code 4", v6(58, pb::icmp(1, 4, pb::filler(4))), 0,
         with(decoded(58, VALID_ICMP_TYPE_CODE), [](Want &w) { w.icmp = 260; }), kPrefix + 44, inner(S, D, 58)},
        {"inner ICMP echo request", v6(1, pb::icmp(8, 0, {})), 0,
         with(decoded(1, VALID_ICMP_TYPE_CODE), [](Want &w) { w.icmp = 0x0800; }), kPrefix + 44, inner(S, D, 1)},
        {"hop-by-hop options are not walked", v6(0, pb::udp(1, 2, {})), 0, decoded(0), kPrefix + 40, inner(S, D, 0)},
        {"fragment header is not walked", v6(44, pb::filler(8)), 0, decoded(44), kPrefix + 40, inner(S, D, 44)},
        {"UDP with trailers: the offset ignores them",
         v6(17, pb::udp(7, 9, {})) + teredo_trailer(1, pb::filler(8)), 1,
         with(decoded(17, VALID_PORT | VALID_TEREDO_TRAILERS),
              [](Want &w) { w.result = 66; w.trailers = 1; w.srcport = 7; w.dstport = 9; }),
         kPrefix + 48, inner(S, D, 17) + ports(7, 9)},
        // The data ends before a transport field: the packet counts, no transport field does.
        {"UDP cut before the destination port", v6(17, Bytes{0x04, 0xD2, 0x0D}), 0, decoded(17), kPrefix + 40,
         inner(S, D, 17)},
        {"SCTP cut before the destination port", v6(132, Bytes{0x13, 0x88, 0x13}), 0, decoded(132), kPrefix + 40,
         inner(S, D, 132)},
        {"TCP cut before the data offset", v6(6, cut(tcp, 12)), 0, decoded(6), kPrefix + 40,
         inner(S, D, 6)},
        {"TCP cut before the flags", v6(6, cut(tcp, 13)), 0, decoded(6), kPrefix + 40,
         inner(S, D, 6)},
        {"ICMPv6 cut before the code", v6(58, Bytes{0x01}), 0, decoded(58), kPrefix + 40, inner(S, D, 58)},
    };
    return c;
}

// Checks the return value, the whole tunnel block, the payload offset and the key for each row, so
// a side effect in a place the row does not mention also fails.
TEST(ParseIpv6, Table) {
    for (const Ipv6Case &c : ipv6_cases()) {
        SCOPED_TRACE(c.name);
        Frame packet(pb::filler(kPrefix) + c.data);
        HostRecord record;
        // Clears the key and plants the offset marker. No MAC area is added afterwards, so a
        // refused row expects the digest of no bytes at all.
        reset_module(packet.data());
        // The parser gets the inner header and the length from there to the end of the block. The
        // filler in front is left out of that length but counts in the offset it writes.
        const int result = parse_ipv6(packet.data() + kPrefix, packet.size() - kPrefix, record.bytes,
                                      record.tunnel(), c.trailers_allowed);
        EXPECT_EQ(result, c.want.result);
        expect_record(*record.tunnel(), c.want);
        EXPECT_EQ(ip6tun_packet_data_offset,
                  c.offset == kUntouched ? kOffsetUntouched : static_cast<uint32_t>(c.offset));
        // Trailers and TCP flags do not appear in the fed bytes of their rows, so feeding them by
        // accident would change the digest and fail here.
        EXPECT_EQ(module_digest(), md5_of(c.fed));
    }
}

}  // namespace
}  // namespace core_test
