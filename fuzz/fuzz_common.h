// Shared pieces of the fuzz targets: a check that aborts with its reason, a
// host FlowRecord laid out as the stand-in host lays it out, and the
// invariants every tunnel record must keep whatever bytes it was fed.
// Reports go straight to file descriptor 2: some targets capture `stderr`.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/services/flow_record.h"
#include "ip6tun/tunnel_record.h"

// An invariant failure is as fatal as a memory error: libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            dprintf(2, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);  \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace fuzz {

// The tunnel block sits right after the host's own fields, as in the stand-in host.
inline constexpr int32_t kTunnelOffset = static_cast<int32_t>(host::kBaseSize);
inline constexpr size_t kRecordSize = host::kBaseSize + sizeof(TunnelRecord);

struct Record {
    alignas(8) uint8_t bytes[kRecordSize];
    TunnelRecord *tunnel() { return tunnel_record_at(bytes, kTunnelOffset); }
};

inline bool all_zero(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}
template <typename T>
inline bool is_zero(const T &field) {
    return all_zero(&field, sizeof field);
}

// Two byte ranges that must be equal; on a difference, the offsets and both
// values are printed before the abort, so a finding says where it lies.
inline void check_same_bytes(const void *actual, const void *expected, size_t n, const char *what) {
    const auto *a = static_cast<const uint8_t *>(actual);
    const auto *e = static_cast<const uint8_t *>(expected);
    bool same = true;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == e[i]) continue;
        dprintf(2, "%s: byte %zu is 0x%02x, expected 0x%02x\n", what, i, a[i], e[i]);
        same = false;
    }
    FUZZ_CHECK(same);
}

template <typename T>
inline T record_field(const void *record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}

inline constexpr uint8_t kProto41Bits = MECH_6TO4 | MECH_ISATAP | MECH_6OVER4;
inline constexpr uint8_t kTrailerBits =
    TRAILER_NONCE | TRAILER_ALT_ADDRESS | TRAILER_ND_OPTION | TRAILER_RANDOM_PORT;

struct Expect {
    // The Teredo classifier may have withdrawn every field (valid = 0) after
    // decoding an inner header; then the field bytes stay as written.
    bool withdrawal_possible = true;
    // The caller is a classifier or the link layer, so trailers that were walked
    // to their end belong to an accepted (or withdrawn) Teredo packet.
    bool classified = true;
};

// What every tunnel record written by the input side keeps, after any packet:
// unnamed bytes zero, only defined validity bits, bits that come together come
// together, and no field's bytes without its bit (or a documented leftover).
inline void check_tunnel_record(const TunnelRecord &t, Expect e = {}) {
    FUZZ_CHECK(is_zero(t.unnamed_32));
    FUZZ_CHECK(is_zero(t.unnamed_41));
    FUZZ_CHECK(is_zero(t.unnamed_49));
    FUZZ_CHECK(is_zero(t.unnamed_55));
    FUZZ_CHECK(is_zero(t.unnamed_61));
    FUZZ_CHECK(is_zero(t.unnamed_86));
    // The country fields and their bits belong to the process side.
    FUZZ_CHECK(is_zero(t.geoip_regular_src) && is_zero(t.geoip_regular_dst));
    FUZZ_CHECK(is_zero(t.geoip_ip6tun_src) && is_zero(t.geoip_ip6tun_dst));

    const uint32_t v = t.valid;
    FUZZ_CHECK((v & ~VALID_ALL_DEFINED) == 0);
    FUZZ_CHECK((v & (VALID_GEOIP_REGULAR | VALID_GEOIP_IP6TUN)) == 0);

    const bool withdrawn = v == 0 && e.withdrawal_possible;
    auto allowed = [&](uint32_t bit) { return (v & bit) != 0 || withdrawn; };

    // Bytes of a field only under its bit; after a withdrawal all may remain.
    if (!allowed(VALID_ADDR6)) FUZZ_CHECK(is_zero(t.srcaddr6) && is_zero(t.dstaddr6));
    if (!allowed(VALID_HOP)) FUZZ_CHECK(t.hop == 0);
    if (!allowed(VALID_PORT)) FUZZ_CHECK(t.srcport == 0 && t.dstport == 0);
    if (!allowed(VALID_TCP_FLAGS)) FUZZ_CHECK(t.tcp_flags == 0);
    if (!allowed(VALID_ICMP_TYPE_CODE)) FUZZ_CHECK(t.icmp_type_code == 0);
    if (!allowed(VALID_TTL_HOP)) FUZZ_CHECK(t.ttl_hop == 0);
    if (!allowed(VALID_TEREDO_HEADERS)) FUZZ_CHECK(t.teredo_headers == 0);
    // Never withdrawn: the mechanism is set only on acceptance.
    FUZZ_CHECK((t.mechanism != 0) == ((v & VALID_MECHANISM) != 0));
    // ip_version, l4protocol (a refused header) and teredo_trailers (a failed
    // walk) may be left without a bit.

    // Bits set together.
    const uint32_t inner = VALID_IPV6 | VALID_ADDR6 | VALID_L4PROTOCOL | VALID_HOP;
    FUZZ_CHECK((v & inner) == 0 || (v & inner) == inner);
    const bool decoded = (v & VALID_IPV6) != 0;
    if (decoded) FUZZ_CHECK(t.ip_version == 6);
    if (v & VALID_PORT)
        FUZZ_CHECK(decoded && (t.l4protocol == 6 || t.l4protocol == 17 || t.l4protocol == 132));
    if (v & VALID_TCP_FLAGS) FUZZ_CHECK((v & VALID_PORT) && t.l4protocol == 6);
    if (v & VALID_ICMP_TYPE_CODE) FUZZ_CHECK(decoded && (t.l4protocol == 1 || t.l4protocol == 58));
    if (v & VALID_MECHANISM) FUZZ_CHECK(decoded);

    // Mechanism: one of Teredo, AYIYA, 6in4 alone, or protocol-41 forms combined.
    if (t.mechanism != 0) {
        const uint8_t m = t.mechanism;
        FUZZ_CHECK(m == MECH_TEREDO || m == MECH_AYIYA || m == MECH_6IN4 ||
                   (m & ~kProto41Bits) == 0);
    }

    // Teredo headers: only their two bits, and only on the Teredo path.
    FUZZ_CHECK((t.teredo_headers & ~(TEREDO_HDR_ORIGIN | TEREDO_HDR_AUTH)) == 0);
    if (v & VALID_TEREDO_HEADERS) {
        FUZZ_CHECK(t.teredo_headers != 0);
        FUZZ_CHECK(t.mechanism == 0 || t.mechanism == MECH_TEREDO);
    }
    if (t.teredo_headers != 0 && !withdrawn) FUZZ_CHECK(v & VALID_TEREDO_HEADERS);

    // Trailers: only their four bits; a walk runs only behind a version-6 header.
    FUZZ_CHECK((t.teredo_trailers & ~kTrailerBits) == 0);
    if (t.teredo_trailers != 0) FUZZ_CHECK(t.ip_version == 6);
    // A walk that failed refused the whole inner packet.
    if (t.teredo_trailers != 0 && !(v & VALID_TEREDO_TRAILERS)) FUZZ_CHECK(!decoded);
    if (v & VALID_TEREDO_TRAILERS) {
        FUZZ_CHECK(t.teredo_trailers != 0 && decoded);
        if (e.classified) FUZZ_CHECK(t.mechanism == MECH_TEREDO);
        else FUZZ_CHECK(t.mechanism == 0);
    }
}

}  // namespace fuzz
