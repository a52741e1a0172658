// One captured frame through the stand-in host's parser and the tunnel
// plug-in's link layer, then through plugin_input_get_flow with a source
// that hands over this frame.
//
// Input: one control byte, then the frame.
//   bit 0: the host keeps a MAC area (zembrat_mac_offset 88) or none (0)
//   bit 1: the host part of the record starts filled with 0xA5 instead of 0
//   bits 2-5: interface id handed over by the source
//   bits 6-7: the link type: 1 Linux cooked v1, 2 Linux cooked v2, else Ethernet
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "fuzz/reference.h"
#include "host/services/flow_record.h"
#include "host/services/packet_parser.h"
#include "plugin_api/link_layer.h"
#include "plugin_api/plugin_api.h"
#include "ip6tun/decoding/packet_state.h"
#include "ip6tun/decoding/parsers.h"

namespace {

constexpr uint32_t kSentinelOffset = 0xDEADBEEF;
constexpr uint64_t kTimestamp = 1234567890123456789ULL;

const uint8_t *g_frame = nullptr;
uint32_t g_length = 0;
uint16_t g_interface = 0;
int32_t g_link_type = zembrat::kLinkEthernet;

int fuzz_source_read(const uint8_t **packet_out, PacketInfo *info, TunnelInputContext *) {
    *packet_out = g_frame;
    std::memset(info, 0, sizeof *info);
    info->timestamp_ns = kTimestamp;
    info->captured_length = g_length;
    info->wire_length = g_length;
    info->interface_id = g_interface;
    return 0;
}

void init_record(fuzz::Record &r, bool fill_host) {
    std::memset(r.bytes, fill_host ? 0xA5 : 0x00, sizeof r.bytes);
    std::memset(r.tunnel(), 0, sizeof(TunnelRecord));
}

// The host's parser alone: a declined frame leaves the record as it was; a
// taken one gets a hash that is neither "declined" nor "no packet".
void check_host(const uint8_t *frame, uint32_t length) {
    fuzz::Record before, after;
    std::memset(before.bytes, 0x5A, sizeof before.bytes);
    after = before;
    const uint64_t hash = record_process_packet(frame, length, after.bytes);
    uint32_t length_copy = length, offset = kSentinelOffset;
    get_packet_data(&length_copy, &offset);
    if (hash == 0) {
        FUZZ_CHECK(std::memcmp(before.bytes, after.bytes, sizeof before.bytes) == 0);
        return;
    }
    FUZZ_CHECK(hash >= 2);
    const uint8_t version = fuzz::record_field<uint8_t>(after.bytes, FR_IP_VERSION);
    FUZZ_CHECK(version == 4 || version == 6);
    FUZZ_CHECK(offset <= length);
    FUZZ_CHECK(std::memcmp(after.tunnel(), before.tunnel(), sizeof(TunnelRecord)) == 0);
}

// Which classifier may have marked the record follows from what the host found.
void check_dispatch(const uint8_t *record, const TunnelRecord &t) {
    const uint8_t version = fuzz::record_field<uint8_t>(record, FR_IP_VERSION);
    const uint8_t proto = fuzz::record_field<uint8_t>(record, FR_PROTOCOL);
    const bool port5072 = fuzz::record_field<uint16_t>(record, FR_SRC_PORT) == 5072 ||
                          fuzz::record_field<uint16_t>(record, FR_DST_PORT) == 5072;
    if (version == 6) {
        // Outer IPv6 is never searched: only the hop limit.
        FUZZ_CHECK((t.valid & ~VALID_TTL_HOP) == 0 && t.valid != 0);
        TunnelRecord only_hop{};
        only_hop.ttl_hop = t.ttl_hop;
        only_hop.valid = VALID_TTL_HOP;
        FUZZ_CHECK(std::memcmp(&only_hop, &t, sizeof t) == 0);
        return;
    }
    FUZZ_CHECK(version == 4);
    if (t.valid == 0) FUZZ_CHECK(proto == 17 && !port5072);  // only the Teredo verdict withdraws
    else FUZZ_CHECK(t.valid & VALID_TTL_HOP);               // the host took a whole IPv4 header
    if (t.mechanism == MECH_TEREDO) FUZZ_CHECK(proto == 17 && !port5072);
    else if (t.mechanism == MECH_AYIYA) FUZZ_CHECK((proto == 17 || proto == 6) && port5072);
    else if (t.mechanism != 0) FUZZ_CHECK(proto == 41);
    if (t.teredo_headers != 0 || t.teredo_trailers != 0) FUZZ_CHECK(proto == 17 && !port5072);
    if (proto != 41 && proto != 17 && !(proto == 6 && port5072)) {
        TunnelRecord only_ttl{};
        only_ttl.ttl_hop = t.ttl_hop;
        only_ttl.valid = VALID_TTL_HOP;
        FUZZ_CHECK(std::memcmp(&only_ttl, &t, sizeof t) == 0);
    }
}

void run_parse_eth(const uint8_t *frame, uint32_t length, bool fill_host) {
    fuzz::Record real, model;
    init_record(real, fill_host);
    init_record(model, fill_host);

    // A marker, so that an offset left unwritten shows.
    ip6tun_packet_data_offset = kSentinelOffset;
    const int rc = g_link_type == zembrat::kLinkEthernet
                       ? parse_eth(frame, length, real.bytes, real.tunnel())
                       : parse_link(frame, length, g_link_type, real.bytes, real.tunnel());

    ref::State s;
    s.packet_start = frame;
    s.payload_offset = kSentinelOffset;
    const int expected = ref::parse_eth(frame, length, model.bytes, *model.tunnel(), s, g_link_type);

    FUZZ_CHECK(rc == 0 || rc == 1);
    fuzz::check_tunnel_record(*real.tunnel());
    FUZZ_CHECK(rc == expected);
    fuzz::check_same_bytes(real.bytes, model.bytes, sizeof real.bytes, "record (plug-in vs model)");
    FUZZ_CHECK(ip6tun_packet_data_offset == s.payload_offset);
    if (rc == 1) {
        FUZZ_CHECK(fuzz::is_zero(*real.tunnel()));
        return;
    }
    ref::check_digest(key_parts_digest(ip6tun_key_parts), nullptr, 0, s);
    check_dispatch(real.bytes, *real.tunnel());
}

uint64_t key_of(const ref::State &s) {
    MD5_CTX c;
    MD5_Init(&c);
    if (!s.fed.empty()) MD5_Update(&c, s.fed.data(), s.fed.size());
    unsigned char d[16];
    MD5_Final(d, &c);
    uint64_t a = 0, b = 0;
    for (int i = 7; i >= 0; --i) {
        a = a << 8 | d[i];
        b = b << 8 | d[8 + i];
    }
    return (a ^ b) | (uint64_t{1} << 63);
}

// The whole per-packet entry point over a context whose source yields this frame.
void run_entry_point(const uint8_t *frame, uint32_t length, bool fill_host, uint16_t interface) {
    static TunnelInputContext context;
    context.get_packet = fuzz_source_read;
    context.record_offset = fuzz::kTunnelOffset;
    context.link_type = g_link_type;
    g_frame = frame;
    g_length = length;
    g_interface = interface;

    fuzz::Record real, model;
    init_record(real, fill_host);
    std::memset(real.tunnel(), 0xEE, sizeof(TunnelRecord));  // the entry point zeroes it
    init_record(model, fill_host);

    const uint64_t key = plugin_input_get_flow(&context, real.bytes);
    uint32_t got_length = 7, got_offset = 7;
    const uint8_t *got_packet = plugin_input_get_flow_packet(&context, &got_length, &got_offset);

    ref::State s;
    s.packet_start = frame;
    const int expected = ref::parse_eth(frame, length, model.bytes, *model.tunnel(), s, g_link_type);

    FUZZ_CHECK(key != 0);
    FUZZ_CHECK(fuzz::record_field<uint64_t>(real.bytes, FR_TIME_FIRST) == kTimestamp);
    FUZZ_CHECK(fuzz::record_field<uint64_t>(real.bytes, FR_TIME_LAST) == kTimestamp);
    FUZZ_CHECK(fuzz::record_field<uint32_t>(real.bytes, FR_PACKETS) == 1);
    FUZZ_CHECK(fuzz::record_field<uint16_t>(real.bytes, FR_INTERFACE_ID) == interface);
    fuzz::check_same_bytes(real.tunnel(), model.tunnel(), sizeof(TunnelRecord), "tunnel record (plug-in vs model)");
    if (expected == 1) {
        FUZZ_CHECK(key == 1);
        FUZZ_CHECK(fuzz::is_zero(*real.tunnel()));
        FUZZ_CHECK(got_packet == nullptr && got_length == 0 && got_offset == 0);
        return;
    }
    FUZZ_CHECK(key >> 63 == 1);
    FUZZ_CHECK(key == key_of(s));
    FUZZ_CHECK(got_packet == frame && got_length == length && got_offset == s.payload_offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536 + 1) return -1;
    const uint8_t control = data[0];
    const uint8_t *frame = data + 1;  // ends where the fuzzer's buffer ends
    const auto length = static_cast<uint32_t>(size - 1);
    const bool fill_host = control & 2;
    zembrat_mac_offset = (control & 1) ? host::kDefaultMacOffset : 0;
    const int link = control >> 6;
    g_link_type = link == 1 ? zembrat::kLinkCookedV1 : link == 2 ? zembrat::kLinkCookedV2 : zembrat::kLinkEthernet;
    FUZZ_CHECK(record_link_type(g_link_type) == 0);

    check_host(frame, length);
    run_parse_eth(frame, length, fill_host);
    run_entry_point(frame, length, fill_host, static_cast<uint16_t>((control >> 2) & 0x0F));
    return 0;
}
