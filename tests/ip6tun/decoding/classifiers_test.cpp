// The three tunnel classifiers, one table each. Every case starts as the link
// layer leaves the block (outer TTL set and marked) with the MAC area already
// in the key, so the not-Teredo path shows that it withdraws both.
#include "tests/ip6tun/decoding/core_fixture.h"

namespace core_test {
namespace {

using pb::Bytes;

// The four bits that a fully decoded inner IPv6 packet sets. Port, TCP flag, ICMP, mechanism and
// Teredo bits are added case by case, so a bit set by mistake shows up as a difference in the
// valid word.
constexpr uint32_t kDecoded = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_HOP;
constexpr uint8_t kOuterTtl = 57;
constexpr uint32_t kPrefix = 42;  // outer headers in front of the classifier's data
// Negative and 64 bits wide, so no 32-bit offset can equal it. run_table turns it into the marker
// kOffsetUntouched that reset_module stored.
constexpr int64_t kUntouched = -1;

// Source MAC first, then destination. The same bytes are copied into the key and put at the front
// of the expected digest input, so both sides share this order.
const Bytes kMacArea = Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) + Bytes(pb::kDstMac.begin(), pb::kDstMac.end());

// Builds the inner packet. The hop limit in the options is overwritten with 21, the value
// decoded() expects, while other options such as a wrong version pass through.
Bytes v6(const char *src, const char *dst, uint8_t next_header, const Bytes &payload, pb::Ip6Options o = {}) {
    o.hop_limit = 21;
    return pb::ipv6(pb::ip6(src), pb::ip6(dst), next_header, payload, o);
}

// The block after the link layer: only the outer TTL.
Want outer_only(int result = 1) {
    // Result 1 means refused. This is also what is expected after a refusal that comes before any
    // tunnel field is written: the outer TTL and its bit must survive.
    Want w;
    w.result = result;
    w.valid = VALID_TTL_HOP;
    w.ttl_hop = kOuterTtl;
    return w;
}
// Expectation for an accepted inner packet. Whoever passes VALID_PORT or another extra bit must
// also fill in the matching values, since this sets only the fixed-header fields. The texts are
// kept as bare pointers, so they must outlive the Want; the cases use string literals.
Want decoded(const char *src, const char *dst, uint8_t next_header, uint32_t more_valid = 0) {
    Want w = outer_only(0);
    // Added with OR, not assigned, because decoding must keep the VALID_TTL_HOP bit the link layer
    // left.
    w.valid |= kDecoded | more_valid;
    w.ip_version = 6;
    w.l4protocol = next_header;
    w.src = src;
    w.dst = dst;
    w.hop = 21;
    return w;
}
// Works on a copy, so a shared base such as udp_inner can be varied inside one table row without
// changing the other rows.
template <typename F>
Want with(Want w, F f) {
    f(w);
    return w;
}

// Rows are filled by position, so a new field has to be added to each row of the tables as well. A
// classifier's table leaves the outer values it does not care about at 0; the AYIYA rows leave all
// four at 0.
struct ClassifierCase {
    const char *name;
    Bytes data;
    uint16_t outer_src_port;  // Teredo
    uint16_t outer_dst_port;
    uint32_t outer_src_ip;    // protocol 41
    uint32_t outer_dst_ip;
    Want want;
    int64_t offset;           // from the packet start; kUntouched: not written
    Bytes fed;                // everything in the digest after the call, MAC area included
};

using Classifier = int (*)(const uint8_t *, uint32_t, void *, TunnelRecord *);

// Runs one classifier over its rows. Packet, host record and module state are built afresh for
// each row, so nothing leaks from one row to the next and their order does not matter.
void run_table(Classifier classify, const std::vector<ClassifierCase> &cases) {
    for (const ClassifierCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler in front makes an offset counted from the packet start differ from one
        // counted from the classifier's data by 42, so mixing the two up fails the row.
        Frame packet(pb::filler(kPrefix) + c.data);
        HostRecord record;
        record.put<uint16_t>(FR_SRC_PORT, c.outer_src_port);
        record.put<uint16_t>(FR_DST_PORT, c.outer_dst_port);
        record.put<uint32_t>(FR_SRC_IP, c.outer_src_ip);
        record.put<uint32_t>(FR_DST_IP4, c.outer_dst_ip);
        TunnelRecord *tunnel = record.tunnel();
        // Value and bit are both set before the call. A refusal has to leave them alone, while the
        // not-Teredo result has to clear the bit and keep the value 57.
        tunnel->ttl_hop = kOuterTtl;
        tunnel->valid = VALID_TTL_HOP;
        // Has to come before the MAC area is filled in: it replaces the whole key with an empty
        // one and would wipe the MAC bytes.
        reset_module(packet.data());
        std::memcpy(ip6tun_key_parts.mac_area, kMacArea.data(), kMacArea.size());
        ip6tun_key_parts.has_mac_area = true;

        // The classifier sees only the data behind the outer headers. The call stands first
        // because the checks below read the record and the globals it leaves behind.
        EXPECT_EQ(classify(packet.data() + kPrefix, packet.size() - kPrefix, record.bytes, tunnel), c.want.result);
        expect_record(*tunnel, c.want);
        EXPECT_EQ(ip6tun_packet_data_offset,
                  c.offset == kUntouched ? kOffsetUntouched : static_cast<uint32_t>(c.offset));
        // One digest comparison catches a missing, extra or misplaced contribution. An empty fed
        // list means that even the MAC area is gone from the key; a plain refusal must still hold
        // it.
        EXPECT_EQ(module_digest(), md5_of(c.fed));
    }
}

// ---- Teredo ----

constexpr const char *kClient = "2001:0:4136:e378::1";
constexpr const char *kPeer = "2001:db8::2";

// Adds the Teredo verdict to a decoded inner packet. The header byte gets its valid bit only when
// a header was met, so a bare packet is expected without VALID_TEREDO_HEADERS.
Want teredo(Want w, uint8_t headers = 0) {
    w.mechanism = MECH_TEREDO;
    w.valid |= VALID_MECHANISM;
    if (headers) {
        w.headers = headers;
        w.valid |= VALID_TEREDO_HEADERS;
    }
    return w;
}
// Judged not Teredo: every field withdrawn; the bytes written stay.
Want not_teredo(Want w) {
    // This clears the outer TTL bit too. The result stays 0, as for real Teredo, so the return
    // value alone does not tell the two apart; the valid word does.
    w.valid = 0;
    return w;
}
// Expectation for a refusal after some Teredo headers were already stepped over: the result is 1,
// yet the header bits and their valid bit remain.
Want headers_left(uint8_t headers, Want w = outer_only()) {
    w.headers = headers;
    w.valid |= VALID_TEREDO_HEADERS;
    return w;
}

TEST(ParseTeredo, Table) {
    const Bytes udp = pb::udp(5555, 6666, pb::filler(3));
    const Bytes bare = v6(kClient, kPeer, 17, udp);
    // Shared by the rows with and without Teredo headers or trailers, which shows that neither
    // adds anything to the flow key.
    const Bytes fed_bare = kMacArea + inner(kClient, kPeer, 17) + ports(5555, 6666);
    const Want udp_inner = with(decoded(kClient, kPeer, 17, VALID_PORT),
                                [](Want &w) { w.srcport = 5555; w.dstport = 6666; });
    // Next header 59 with no payload, so the data ends with the 40-byte header and the payload
    // offset is 42 + 40 = 82. Three rows use these same bytes and differ only in the outer ports.
    const Bytes ll = v6("fe80::1", "ff02::2", 59, {});
    auto ll_want = [](const char *s, const char *d) { return decoded(s, d, 59); };
    auto ll_fed = [](const char *s, const char *d) { return kMacArea + inner(s, d, 59); };
    const Bytes origin = pb::teredo_origin();
    // With both lengths 0 this header takes 13 bytes; lengths 4 and 8 add 12 and give the 25 in
    // the table.
    const Bytes auth00 = pb::teredo_auth(0, 0);

    // Headers may repeat and come in either order: origin, authentication, origin is 8 + 13 + 8 =
    // 29 bytes, so the offset is 42 + 29 + 48 = 119 while the header bits are just 3. A 2001
    // address on either side is accepted before port 53 is looked at, and port 53 rejects before
    // the mask test. The mask rows fit a test that all bits of 0xfe80 are set: ff80 and fec0 have
    // them, fe40 lacks 0x0080 and fc80 lacks 0x0200.
    run_table(parse_teredo, {
        {"39 bytes", cut(bare, 39), 3544, 3544, 0, 0, outer_only(), kUntouched, kMacArea},
        {"bare IPv6 from a Teredo client", bare, 3544, 40000, 0, 0, teredo(udp_inner), kPrefix + 48, fed_bare},
        {"origin indication", origin + bare, 3544, 40000, 0, 0, teredo(udp_inner, TEREDO_HDR_ORIGIN),
         kPrefix + 8 + 48, fed_bare},
        {"authentication (0, 0) then origin", auth00 + origin + bare, 3544, 40000, 0, 0, teredo(udp_inner, 3),
         kPrefix + 13 + 8 + 48, fed_bare},
        {"authentication with identifier 4 and value 8", pb::teredo_auth(4, 8) + bare, 3544, 40000, 0, 0,
         teredo(udp_inner, TEREDO_HDR_AUTH), kPrefix + 25 + 48, fed_bare},
        {"repeated origin indication sets one bit", origin + origin + bare, 3544, 40000, 0, 0,
         teredo(udp_inner, TEREDO_HDR_ORIGIN), kPrefix + 16 + 48, fed_bare},
        {"origin after authentication after origin", origin + auth00 + origin + bare, 3544, 40000, 0, 0,
         teredo(udp_inner, 3), kPrefix + 29 + 48, fed_bare},
        {"authentication lengths reach past the data", Bytes{0x00, 0x01, 0xFF, 0xFF} + bare, 3544, 40000, 0, 0,
         headers_left(TEREDO_HDR_AUTH), kUntouched, kMacArea},
        {"origin then 39 bytes", origin + cut(bare, 39), 3544, 40000, 0, 0, headers_left(TEREDO_HDR_ORIGIN),
         kUntouched, kMacArea},
        {"origin then 40 bytes of UDP that are not IPv6", origin + pb::filler(40, 0x45), 3544, 40000, 0, 0,
         with(headers_left(TEREDO_HDR_ORIGIN), [](Want &w) { w.ip_version = 4; w.l4protocol = 0x4B; }),
         kUntouched, kMacArea},
        {"authentication then a bad trailer", auth00 + bare + pb::teredo_trailer(1, {}) + Bytes{0x07, 0x00}, 3544,
         40000, 0, 0,
         with(headers_left(TEREDO_HDR_AUTH), [](Want &w) { w.ip_version = 6; w.l4protocol = 17; w.trailers = 1; }),
         kUntouched, kMacArea},
        {"nonce trailer", bare + pb::teredo_trailer(1, pb::filler(8)), 3544, 40000, 0, 0,
         teredo(with(udp_inner, [](Want &w) { w.trailers = TRAILER_NONCE; w.valid |= VALID_TEREDO_TRAILERS; })),
         kPrefix + 48, fed_bare},
        // The plausibility test, in its order.
        {"link-local to multicast: the mask test", ll, 3544, 40000, 0, 0, teredo(ll_want("fe80::1", "ff02::2")),
         kPrefix + 40, ll_fed("fe80::1", "ff02::2")},
        {"link-local with outer source port 53", ll, 53, 40000, 0, 0, not_teredo(ll_want("fe80::1", "ff02::2")),
         kPrefix + 40, {}},
        {"link-local with outer destination port 53", ll, 40000, 53, 0, 0,
         not_teredo(ll_want("fe80::1", "ff02::2")), kPrefix + 40, {}},
        {"2001 source before the port test", v6("2001:db8::1", "2400::1", 59, {}), 53, 53, 0, 0,
         teredo(decoded("2001:db8::1", "2400::1", 59)), kPrefix + 40, kMacArea + inner("2001:db8::1", "2400::1", 59)},
        {"2001 destination before the port test", v6("2400::1", "2001:ffff::1", 59, {}), 40000, 53, 0, 0,
         teredo(decoded("2400::1", "2001:ffff::1", 59)), kPrefix + 40,
         kMacArea + inner("2400::1", "2001:ffff::1", 59)},
        {"2000:: is not 2001", v6("2000::1", "2400::1", 59, {}), 3544, 3544, 0, 0,
         not_teredo(decoded("2000::1", "2400::1", 59)), kPrefix + 40, {}},
        {"global to global: not Teredo", v6("2400::1", "2a00::1", 59, {}), 3544, 40000, 0, 0,
         not_teredo(decoded("2400::1", "2a00::1", 59)), kPrefix + 40, {}},
        {"ff80::/9 source passes the mask", v6("ff80::1", "2400::1", 59, {}), 3544, 3544, 0, 0,
         teredo(decoded("ff80::1", "2400::1", 59)), kPrefix + 40, kMacArea + inner("ff80::1", "2400::1", 59)},
        {"fec0:: source passes the mask (not fe80::/10)", v6("fec0::1", "2400::1", 59, {}), 3544, 3544, 0, 0,
         teredo(decoded("fec0::1", "2400::1", 59)), kPrefix + 40, kMacArea + inner("fec0::1", "2400::1", 59)},
        {"fe40:: source fails the mask", v6("fe40::1", "2400::1", 59, {}), 3544, 3544, 0, 0,
         not_teredo(decoded("fe40::1", "2400::1", 59)), kPrefix + 40, {}},
        {"fc80:: source fails the mask", v6("fc80::1", "2400::1", 59, {}), 3544, 3544, 0, 0,
         not_teredo(decoded("fc80::1", "2400::1", 59)), kPrefix + 40, {}},
        {"mask test on the destination", v6("2400::1", "fe80::2", 59, {}), 3544, 3544, 0, 0,
         teredo(decoded("2400::1", "fe80::2", 59)), kPrefix + 40, kMacArea + inner("2400::1", "fe80::2", 59)},
        {"not Teredo keeps the header and trailer bytes, not their bits",
         origin + v6("2400::1", "2a00::1", 59, {}) + pb::teredo_trailer(5, pb::filler(2)), 3544, 3544, 0, 0,
         not_teredo(with(decoded("2400::1", "2a00::1", 59), [](Want &w) { w.headers = 1; w.trailers = 8; })),
         kPrefix + 8 + 40, {}},
    });
}

// ---- AYIYA ----

pb::Bytes ayiya(uint8_t n, uint8_t s, uint8_t hash = 2, uint8_t auth = 1, uint8_t op = 1, uint8_t next = 41) {
    // The two lengths are codes, not byte counts: the identity takes 2^n bytes and the signature 4
    // * s, after 8 fixed bytes. So (4, 5) gives 8 + 16 + 20 = 44. The defaults are accepted
    // values, which lets a refusal row change just one field.
    pb::AyiyaHeader h;
    h.identity_length = n;
    h.signature_length = s;
    h.hash_method = hash;
    h.auth_method = auth;
    h.opcode = op;
    h.next_header = next;
    return pb::ayiya(h);
}

// No AYIYA header field is recorded, only the mechanism and its bit on top of the inner packet.
Want ayiya_ok(Want w) {
    w.mechanism = MECH_AYIYA;
    w.valid |= VALID_MECHANISM;
    return w;
}

TEST(ParseAyiya, Table) {
    const char *s = "2001:db8::1", *d = "2001:db8::2";
    const Bytes in = v6(s, d, 17, pb::udp(1, 2, {}));
    const Want udp_inner = with(decoded(s, d, 17, VALID_PORT), [](Want &w) { w.srcport = 1; w.dstport = 2; });
    // The same for each accepted row, whatever the identity and signature sizes: the AYIYA header
    // does not enter the flow key.
    const Bytes fed = kMacArea + inner(s, d, 17) + ports(1, 2);

    // Length code 8 means 256 bytes, which would become 0 in eight bits; the expected offset 42 +
    // 8 + 256 + 8 + 48 = 362 catches that. For code 15 the header needs 8 + 32768 + 60 = 32836
    // bytes, more than the 32048 present in the shortened row. Where the inner parse itself
    // refuses, the version and next header bytes stay in the record without valid bits.
    run_table(parse_ayiya, {
        {"identity 16, signature 20: header 44", ayiya(4, 5) + in, 0, 0, 0, 0, ayiya_ok(udp_inner),
         kPrefix + 44 + 48, fed},
        {"smallest header: identity 1, no signature", ayiya(0, 0) + in, 0, 0, 0, 0, ayiya_ok(udp_inner),
         kPrefix + 9 + 48, fed},
        {"largest accepted methods and opcode", ayiya(1, 1, 2, 2, 7) + in, 0, 0, 0, 0, ayiya_ok(udp_inner),
         kPrefix + 14 + 48, fed},
        {"256-byte identity must not wrap to 0", ayiya(8, 2) + in, 0, 0, 0, 0, ayiya_ok(udp_inner),
         kPrefix + 8 + 256 + 8 + 48, fed},
        {"32768-byte identity, 60-byte signature", ayiya(15, 15) + in, 0, 0, 0, 0, ayiya_ok(udp_inner),
         kPrefix + 8 + 32768 + 60 + 48, fed},
        {"32768-byte identity longer than the data", cut(ayiya(15, 15), 32000) + in, 0, 0, 0, 0, outer_only(),
         kUntouched, kMacArea},
        {"next header 59", ayiya(4, 5, 2, 1, 1, 59) + in, 0, 0, 0, 0, outer_only(), kUntouched, kMacArea},
        {"hash method 3", ayiya(4, 5, 3) + in, 0, 0, 0, 0, outer_only(), kUntouched, kMacArea},
        {"authentication method 3", ayiya(4, 5, 2, 3) + in, 0, 0, 0, 0, outer_only(), kUntouched, kMacArea},
        {"operation code 8", ayiya(4, 5, 2, 1, 8) + in, 0, 0, 0, 0, outer_only(), kUntouched, kMacArea},
        {"39 bytes after the header", ayiya(4, 5) + cut(in, 39), 0, 0, 0, 0, outer_only(), kUntouched, kMacArea},
        {"header one byte longer than the data", cut(ayiya(4, 5), 43), 0, 0, 0, 0, outer_only(), kUntouched,
         kMacArea},
        {"3 bytes only", Bytes{0x41, 0x52, 0x11}, 0, 0, 0, 0, outer_only(), kUntouched, kMacArea},
        {"inner packet followed by a trailer: refused", ayiya(4, 5) + in + pb::teredo_trailer(1, {}), 0, 0, 0, 0,
         with(outer_only(), [](Want &w) { w.ip_version = 6; w.l4protocol = 17; }), kUntouched, kMacArea},
        {"inner version 4", ayiya(4, 5) + v6(s, d, 17, pb::udp(1, 2, {}), {.version = 4}), 0, 0, 0, 0,
         with(outer_only(), [](Want &w) { w.ip_version = 4; w.l4protocol = 17; }), kUntouched, kMacArea},
    });
}

// ---- Protocol 41 ----

const uint32_t kRelay = pb::ip4("192.88.99.1");
// Two outer addresses that are not the relay anycast address, so with them the inner addresses
// alone decide the mechanism.
const uint32_t kA = pb::ip4("198.51.100.1");
const uint32_t kB = pb::ip4("203.0.113.9");

TEST(ParseProto41, Table) {
    // Unlike the Teredo and AYIYA helpers this takes the mechanism as a parameter, because one
    // classifier tells several apart and can report two at once.
    auto p41 = [](const char *s, const char *d, uint8_t mech) {
        return with(decoded(s, d, 59, VALID_MECHANISM), [mech](Want &w) { w.mechanism = mech; });
    };
    // The validity word is fed after the inner fields, VALID_MECHANISM included.
    auto fed41 = [](const char *s, const char *d, uint32_t valid = 0x308B) {
        // The word goes in last and in host byte order, unlike the ports, which are fed in network
        // order.
        return kMacArea + inner(s, d, 59) + valid_word(valid);
    };
    // Only what varies between the mechanism rows; next header 59, the empty payload and the
    // offset are the same for all of them.
    struct Form {
        const char *name, *src, *dst;
        uint32_t outer_src, outer_dst;
        uint8_t mechanism;
    };
    // A relay anycast outer address settles it as 6to4 alone. Otherwise each inner address is
    // judged by itself, with the 6to4 prefix before the ISATAP identifier and that before 6over4,
    // and the two findings are combined: 6 is 4 + 2 for 6to4 with ISATAP, 36 is 32 + 4 for 6over4
    // with 6to4. Plain 6in4 is left when neither address matches.
    const Form forms[] = {
        {"relay anycast destination wins over an ISATAP source", "2001:db8::5efe:a00:1", "2001:db8::2", kA, kRelay,
         MECH_6TO4},
        {"relay anycast source, plain inner", "2001:db8::1", "2001:db8::2", kRelay, kB, MECH_6TO4},
        {"relay anycast with 6over4 inside: 6to4 only", "fe80::c000:201", "fe80::c000:202", kRelay, kB, MECH_6TO4},
        {"6to4 source, ISATAP destination", "2002:c000:201::1", "fe80::5efe:a00:1", kA, kB, 6},
        {"6to4 prefix on the destination", "2001:db8::1", "2002:cb00:7109::1", kA, kB, MECH_6TO4},
        {"ISATAP on both", "2001:db8::5efe:a00:1", "fe80::200:5efe:a00:2", kA, kB, MECH_ISATAP},
        {"6to4 prefix and ISATAP identifier on one address: the prefix", "2002:c000:201::5efe:c000:201",
         "2001:db8::2", kA, kB, MECH_6TO4},
        {"fe80 with the ISATAP identifier is ISATAP, not 6over4", "fe80::5efe:a00:1", "2001:db8::2", kA, kB,
         MECH_ISATAP},
        {"6over4 source (bytes 8-11 zero)", "fe80::c000:201", "2001:db8::2", kA, kB, MECH_6OVER4},
        {"6over4 ignores bytes 2-9", "fe80:1:2:3:4::c000:201", "2001:db8::2", kA, kB, MECH_6OVER4},
        {"fe80::1:c000:201: bytes 10-11 not zero", "fe80::1:c000:201", "2001:db8::2", kA, kB, MECH_6IN4},
        {"6over4 source, 6to4 destination", "fe80::c000:201", "2002:cb00:7109::1", kA, kB, 36},
        {"6over4 destination only", "2001:db8::1", "fe80::cb00:7109", kA, kB, MECH_6OVER4},
        {"plain 6in4", "2001:db8::1", "2001:db8::2", kA, kB, MECH_6IN4},
    };
    std::vector<ClassifierCase> cases;
    for (const Form &f : forms)
        cases.push_back({f.name, v6(f.src, f.dst, 59, {}), 0, 0, f.outer_src, f.outer_dst,
                         p41(f.src, f.dst, f.mechanism), kPrefix + 40, fed41(f.src, f.dst)});

    const char *s = "2001:db8::1", *d = "2001:db8::2";
    // The ports go between the inner fields and the valid word, which grows from 0x308B to 0x309B
    // along with VALID_PORT.
    cases.push_back({"inner UDP: valid 0x309B fed after the ports", v6(s, d, 17, pb::udp(9, 10, {})), 0, 0, kA, kB,
                     with(p41(s, d, MECH_6IN4),
                          [](Want &w) { w.l4protocol = 17; w.valid |= VALID_PORT; w.srcport = 9; w.dstport = 10; }),
                     kPrefix + 48, kMacArea + inner(s, d, 17) + ports(9, 10) + valid_word(0x309B)});
    // TCP flags are recorded and show in the valid word, but their value is not fed, so packets of
    // one connection with different flags keep one key as long as the other inputs agree.
    cases.push_back({"inner TCP: valid 0x30BB", v6(s, d, 6, pb::tcp(9, 10, 0x10, {})), 0, 0, kA, kB,
                     with(p41(s, d, MECH_6IN4),
                          [](Want &w) {
                              w.l4protocol = 6;
                              w.valid |= VALID_PORT | VALID_TCP_FLAGS;
                              w.srcport = 9;
                              w.dstport = 10;
                              w.tcp_flags = 0x10;
                          }),
                     kPrefix + 60, kMacArea + inner(s, d, 6) + ports(9, 10) + valid_word(0x30BB)});
    // Type and code share one number, type in the high byte: 128 * 256 + 0 = 0x8000. They are not
    // fed to the key either; only their valid bit reaches it through the word.
    cases.push_back({"inner ICMPv6: valid 0x30CB", v6(s, d, 58, pb::icmp(128, 0, {})), 0, 0, kA, kB,
                     with(p41(s, d, MECH_6IN4),
                          [](Want &w) { w.l4protocol = 58; w.valid |= VALID_ICMP_TYPE_CODE; w.icmp = 0x8000; }),
                     kPrefix + 44, kMacArea + inner(s, d, 58) + valid_word(0x30CB)});
    cases.push_back({"39 bytes", cut(v6(s, d, 59, {}), 39), 0, 0, kA, kB, outer_only(), kUntouched, kMacArea});
    // The outer destination is the relay address on purpose: a refused inner packet must not be
    // given a mechanism even though the outer address alone would decide it.
    cases.push_back({"bytes after the inner packet: refused", v6(s, d, 59, {}) + pb::zeros(6), 0, 0, kA, kRelay,
                     with(outer_only(), [](Want &w) { w.ip_version = 6; w.l4protocol = 59; }), kUntouched,
                     kMacArea});
    run_table(parse_proto41, cases);
}

}  // namespace
}  // namespace core_test
