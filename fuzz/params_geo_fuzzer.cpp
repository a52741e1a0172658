// The process kind: its parameter words through plugin_process_init, then one
// new flow through plugin_process_create and one fold through
// plugin_process_update. The GeoIP library is replaced in this binary by
// stand-ins, so no database is ever opened (a missing one would end the
// process by design) and lookups return codes the input chooses, long ones
// and none included.
//
// Input: control byte, parameter string, a zero byte, then the bytes of two
// records (host part and tunnel block; missing bytes are zero).
//   control bits 0-2, 3-5: the code the IPv4 / IPv6 lookups return
//   control bit 6: the best-effort IPv6 database (outer lookups only) is missing
#include <GeoIP.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/stderr_capture.h"
#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace {

const char *const kCodes[8] = {nullptr, "", "A", "AB", "ABC", "ABCD", "ABCDEFGHIJ", "-"};

struct Calls {
    bool v6_missing = false;
    const char *v4_code = nullptr, *v6_code = nullptr;
    int v4_opens = 0, v6_opens = 0;
    std::vector<uint32_t> v4_lookups;
    std::vector<std::string> v6_lookups;  // 16 bytes each
} calls;

alignas(16) char fake_v4[64], fake_v6[64];
GeoIP *const kV4 = reinterpret_cast<GeoIP *>(fake_v4);
GeoIP *const kV6 = reinterpret_cast<GeoIP *>(fake_v6);

}  // namespace

extern "C" {
GeoIP *GeoIP_new(int flags) {
    FUZZ_CHECK(flags == GEOIP_MMAP_CACHE);
    ++calls.v4_opens;
    return kV4;
}
GeoIP *GeoIP_open_type(int type, int flags) {
    FUZZ_CHECK(type == GEOIP_COUNTRY_EDITION_V6 && (flags & GEOIP_MMAP_CACHE));
    ++calls.v6_opens;
    // Only the best-effort open (silenced) may come back empty: a required one
    // that fails ends the process.
    if ((flags & GEOIP_SILENCE) && calls.v6_missing) return nullptr;
    return kV6;
}
const char *GeoIP_country_code3_by_ipnum(GeoIP *gi, unsigned long ipnum) {
    FUZZ_CHECK(gi == kV4);
    calls.v4_lookups.push_back(static_cast<uint32_t>(ipnum));
    return calls.v4_code;
}
const char *GeoIP_country_code3_by_ipnum_v6(GeoIP *gi, geoipv6_t ipnum) {
    FUZZ_CHECK(gi == kV6);
    calls.v6_lookups.emplace_back(reinterpret_cast<const char *>(&ipnum), 16);
    return calls.v6_code;
}
const char *__lsan_default_suppressions() { return "leak:plugin_process_init\n"; }
}

namespace {

struct Words {
    bool ok = true;
    std::string unknown;
    bool regular = true, ip6tun = true;
};

Words words_of(const std::string &s) {
    Words w;
    size_t i = 0;
    while (i <= s.size()) {
        size_t comma = s.find(',', i);
        if (comma == std::string::npos) comma = s.size();
        const std::string word = s.substr(i, comma - i);
        i = comma + 1;
        if (word.empty()) continue;
        if (word == "no_geo") w.regular = w.ip6tun = false;
        else if (word == "no_geo_regular") w.regular = false;
        else if (word == "no_geo_ip6tun") w.ip6tun = false;
        else {
            w.ok = false;
            w.unknown = word;
            return w;
        }
    }
    return w;
}

// A country field after a lookup that returned `code`.
std::string field_for(const char *code) {
    if (code == nullptr || *code == '\0') return "-";
    return std::string(code).substr(0, 3);
}

void check_field(const char field[4], const char *code) {
    const std::string want = field_for(code);
    FUZZ_CHECK(std::memchr(field, 0, 4) != nullptr);
    FUZZ_CHECK(std::string(field) == want);
    for (size_t i = want.size() + 1; i < 4; ++i) FUZZ_CHECK(field[i] == 0);  // started zero
}

std::string reversed16(const uint8_t *p) {
    std::string r(16, '\0');
    for (int i = 0; i < 16; ++i) r[i] = static_cast<char>(p[15 - i]);
    return r;
}

fuzz::StderrCapture capture;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return -1;
    const uint8_t control = data[0];
    const std::string text = fuzz::text_of(data + 1, size - 1);
    calls = Calls{};
    calls.v4_code = kCodes[control & 7];
    calls.v6_code = kCodes[(control >> 3) & 7];
    calls.v6_missing = control & 0x40;
    ip6tun_input_record_offset = fuzz::kTunnelOffset;

    const Words w = words_of(text);
    std::string copy = text;
    capture.begin();
    void *context = plugin_process_init(copy.data());
    const std::string message = capture.end();
    if (!w.ok) {
        FUZZ_CHECK(context == nullptr);
        FUZZ_CHECK(message == "IP6TUN: Unknown parameter '" + w.unknown + "'\n");
        FUZZ_CHECK(calls.v4_opens == 0 && calls.v6_opens == 0);
        return 0;
    }
    FUZZ_CHECK(context != nullptr);
    FUZZ_CHECK(calls.v4_opens == (w.regular ? 1 : 0));
    // The IPv6 database serves the inner lookups, and outer IPv6 flows too.
    FUZZ_CHECK(calls.v6_opens == ((w.ip6tun || w.regular) ? 1 : 0));
    const bool v6_open = w.ip6tun || (w.regular && !calls.v6_missing);

    // Two records from the bytes after the string; country fields start zero,
    // as the input side leaves them.
    fuzz::Record a, b;
    std::memset(a.bytes, 0, sizeof a.bytes);
    std::memset(b.bytes, 0, sizeof b.bytes);
    const size_t rest_at = 1 + text.size() + 1;
    if (rest_at < size) {
        const size_t n = size - rest_at;
        std::memcpy(a.bytes, data + rest_at, n < fuzz::kRecordSize ? n : fuzz::kRecordSize);
        if (n > fuzz::kRecordSize)
            std::memcpy(b.bytes, data + rest_at + fuzz::kRecordSize,
                        n - fuzz::kRecordSize < fuzz::kRecordSize ? n - fuzz::kRecordSize : fuzz::kRecordSize);
    }
    for (fuzz::Record *r : {&a, &b}) {
        TunnelRecord *t = r->tunnel();
        std::memset(t->geoip_regular_src, 0, 16);
        t->valid &= ~(VALID_GEOIP_REGULAR | VALID_GEOIP_IP6TUN);
    }

    const fuzz::Record before = a;
    plugin_process_create(context, a.bytes);
    const TunnelRecord &t = *a.tunnel();
    const TunnelRecord &t0 = *const_cast<fuzz::Record &>(before).tunnel();
    const uint8_t version = a.bytes[FR_IP_VERSION];
    const bool outer = w.regular && (version == 4 || v6_open);
    const bool inner = w.ip6tun && (t0.valid & VALID_ADDR6);

    // Nothing but the country fields and their two bits changes.
    fuzz::Record masked = a;
    TunnelRecord *m = masked.tunnel();
    std::memcpy(m->geoip_regular_src, t0.geoip_regular_src, 16);
    m->valid = t0.valid;
    fuzz::check_same_bytes(masked.bytes, before.bytes, sizeof masked.bytes, "record outside the countries");
    FUZZ_CHECK((t.valid & ~(VALID_GEOIP_REGULAR | VALID_GEOIP_IP6TUN)) == t0.valid);
    FUZZ_CHECK(((t.valid & VALID_GEOIP_REGULAR) != 0) == outer);
    FUZZ_CHECK(((t.valid & VALID_GEOIP_IP6TUN) != 0) == inner);

    size_t v6_seen = 0;
    if (outer && version == 4) {
        FUZZ_CHECK(calls.v4_lookups.size() == 2);
        FUZZ_CHECK(calls.v4_lookups[0] == fuzz::record_field<uint32_t>(a.bytes, FR_SRC_IP));
        FUZZ_CHECK(calls.v4_lookups[1] == fuzz::record_field<uint32_t>(a.bytes, FR_DST_IP4));
        check_field(t.geoip_regular_src, calls.v4_code);
        check_field(t.geoip_regular_dst, calls.v4_code);
    } else if (outer) {
        FUZZ_CHECK(calls.v4_lookups.empty() && calls.v6_lookups.size() >= 2);
        // Stored as four host-order words, last address bytes first (little-endian host).
        FUZZ_CHECK(calls.v6_lookups[0] == reversed16(a.bytes + FR_SRC_IP));
        FUZZ_CHECK(calls.v6_lookups[1] == reversed16(a.bytes + FR_DST_IP6));
        check_field(t.geoip_regular_src, calls.v6_code);
        check_field(t.geoip_regular_dst, calls.v6_code);
        v6_seen = 2;
    } else {
        FUZZ_CHECK(calls.v4_lookups.empty());
        FUZZ_CHECK(fuzz::is_zero(t.geoip_regular_src) && fuzz::is_zero(t.geoip_regular_dst));
    }
    if (inner) {
        FUZZ_CHECK(calls.v6_lookups.size() == v6_seen + 2);
        FUZZ_CHECK(calls.v6_lookups[v6_seen] == std::string(reinterpret_cast<const char *>(t.srcaddr6), 16));
        FUZZ_CHECK(calls.v6_lookups[v6_seen + 1] == std::string(reinterpret_cast<const char *>(t.dstaddr6), 16));
        check_field(t.geoip_ip6tun_src, calls.v6_code);
        check_field(t.geoip_ip6tun_dst, calls.v6_code);
    } else {
        FUZZ_CHECK(calls.v6_lookups.size() == v6_seen);
        FUZZ_CHECK(fuzz::is_zero(t.geoip_ip6tun_src) && fuzz::is_zero(t.geoip_ip6tun_dst));
    }

    // A fold: only the three flag fields, each only when both records hold it.
    fuzz::Record target = a, source = b;
    plugin_process_update(context, target.bytes, source.bytes);
    TunnelRecord expect = *a.tunnel();
    const TunnelRecord &s = *b.tunnel();
    const uint32_t both = expect.valid & s.valid;
    if (both & VALID_TCP_FLAGS) expect.tcp_flags |= s.tcp_flags;
    if (both & VALID_TEREDO_HEADERS) expect.teredo_headers |= s.teredo_headers;
    if (both & VALID_TEREDO_TRAILERS) expect.teredo_trailers |= s.teredo_trailers;
    fuzz::check_same_bytes(target.tunnel(), &expect, sizeof expect, "folded tunnel record");
    fuzz::check_same_bytes(target.bytes, a.bytes, host::kBaseSize, "folded host part");
    fuzz::check_same_bytes(source.bytes, b.bytes, sizeof b.bytes, "fold source");
    return 0;
}
