// Shared pieces of the tunnel-core tests: frames held in exactly-sized heap
// blocks (so a read past the end is an AddressSanitizer report), a host record
// with the tunnel block inside, the expected TunnelRecord of a case, and the
// expected flow-key digest built from the contributions a case names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ip6tun/decoding/packet_state.h"
#include "ip6tun/decoding/parsers.h"
#include "ip6tun/tunnel_record.h"
#include "tools/packet_builder.h"

namespace core_test {

using pb::Bytes;
using pb::operator+;  // Bytes is a std::vector: not found by argument lookup

// A copy of the bytes in a block of exactly their size.
class Frame {
public:
    explicit Frame(const Bytes &bytes) : size_(static_cast<uint32_t>(bytes.size())),
                                         data_(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    const uint8_t *data() const { return data_.get(); }
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

inline constexpr size_t kRecordSize = 512;
inline constexpr size_t kTunnelOffset = 256;
inline constexpr uint32_t kOffsetUntouched = 0xDEADBEEF;

struct alignas(8) HostRecord {
    uint8_t bytes[kRecordSize] = {};
    TunnelRecord *tunnel() { return reinterpret_cast<TunnelRecord *>(bytes + kTunnelOffset); }
    template <typename T>
    void put(size_t offset, T v) { std::memcpy(bytes + offset, &v, sizeof v); }
};

// The first n bytes.
inline Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

// Digest contributions, as the module feeds them.
inline Bytes addr(const char *text) {
    pb::Ip6 a = pb::ip6(text);
    return Bytes(a.begin(), a.end());
}
// Inner source, destination and next header.
inline Bytes inner(const char *src, const char *dst, uint8_t next_header) {
    return addr(src) + addr(dst) + Bytes{next_header};
}
// Inner ports, fed in network order.
inline Bytes ports(uint16_t src, uint16_t dst) { return pb::be16(src) + pb::be16(dst); }
template <typename T>
inline Bytes host_bytes(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
inline Bytes valid_word(uint32_t v) { return host_bytes(v); }

inline std::string hex(const uint8_t *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string md5_of(const Bytes &fed) {
    MD5_CTX c;
    MD5_Init(&c);
    if (!fed.empty()) MD5_Update(&c, fed.data(), fed.size());
    uint8_t d[16];
    MD5_Final(d, &c);
    return hex(d, 16);
}

// The digest of the key parts the module holds.
inline std::string module_digest() {
    MD5_CTX copy = key_parts_digest(ip6tun_key_parts);
    uint8_t d[16];
    MD5_Final(d, &copy);
    return hex(d, 16);
}

// What a case expects of the tunnel block. Unlisted fields stay zero.
struct Want {
    int result = 0;
    uint32_t valid = 0;
    uint8_t mechanism = 0;
    uint8_t headers = 0;
    uint8_t trailers = 0;
    uint8_t ip_version = 0;
    uint8_t l4protocol = 0;
    const char *src = nullptr;  // with dst and hop: the decoded addresses
    const char *dst = nullptr;
    uint8_t hop = 0;
    uint16_t srcport = 0;  // numbers; the record keeps their wire bytes
    uint16_t dstport = 0;
    uint8_t tcp_flags = 0;
    uint16_t icmp = 0;
    uint8_t ttl_hop = 0;
};

inline TunnelRecord expected_record(const Want &w) {
    TunnelRecord t{};
    if (w.src) {
        pb::Ip6 s = pb::ip6(w.src), d = pb::ip6(w.dst);
        std::memcpy(t.srcaddr6, s.data(), 16);
        std::memcpy(t.dstaddr6, d.data(), 16);
    }
    t.ip_version = w.ip_version;
    t.l4protocol = w.l4protocol;
    Bytes sp = pb::be16(w.srcport), dp = pb::be16(w.dstport);
    std::memcpy(&t.srcport, sp.data(), 2);
    std::memcpy(&t.dstport, dp.data(), 2);
    t.tcp_flags = w.tcp_flags;
    t.icmp_type_code = w.icmp;
    t.mechanism = w.mechanism;
    t.ttl_hop = w.ttl_hop;
    t.hop = w.hop;
    t.valid = w.valid;
    t.teredo_headers = w.headers;
    t.teredo_trailers = w.trailers;
    return t;
}

// Bytes of the block that no field names: never written.
inline void expect_unnamed_zero(const TunnelRecord &t) {
    const auto *b = reinterpret_cast<const uint8_t *>(&t);
    for (size_t i : {32, 33, 34, 35, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 49, 55, 61, 62,
                     63, 86, 87})
        EXPECT_EQ(b[i], 0) << "unnamed byte " << i;
}

inline void expect_record(const TunnelRecord &got, const Want &w) {
    const TunnelRecord want = expected_record(w);
    EXPECT_EQ(hex(got.srcaddr6, 16), hex(want.srcaddr6, 16)) << "srcaddr6";
    EXPECT_EQ(hex(got.dstaddr6, 16), hex(want.dstaddr6, 16)) << "dstaddr6";
    EXPECT_EQ(got.ip_version, want.ip_version) << "ip_version";
    EXPECT_EQ(got.l4protocol, want.l4protocol) << "l4protocol";
    EXPECT_EQ(got.srcport, want.srcport) << "srcport";
    EXPECT_EQ(got.dstport, want.dstport) << "dstport";
    EXPECT_EQ(got.tcp_flags, want.tcp_flags) << "tcp_flags";
    EXPECT_EQ(got.icmp_type_code, want.icmp_type_code) << "icmp_type_code";
    EXPECT_EQ(got.mechanism, want.mechanism) << "mechanism";
    EXPECT_EQ(got.ttl_hop, want.ttl_hop) << "ttl_hop";
    EXPECT_EQ(got.hop, want.hop) << "hop";
    EXPECT_EQ(got.valid, want.valid) << std::hex << "valid 0x" << got.valid;
    EXPECT_EQ(got.teredo_headers, want.teredo_headers) << "teredo_headers";
    EXPECT_EQ(got.teredo_trailers, want.teredo_trailers) << "teredo_trailers";
    expect_unnamed_zero(got);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "some other byte of the block differs";
}

// Module state reset as before a packet's parse; the payload offset gets a
// marker so a case sees whether it was written.
inline void reset_module(const uint8_t *packet) {
    ip6tun_key_parts = FlowKeyParts{};
    ip6tun_packet_data = packet;
    ip6tun_packet_data_offset = kOffsetUntouched;
}

}  // namespace core_test
