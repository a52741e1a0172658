// The tunnel fields published to the host: registration and the callbacks the
// host calls with a FlowRecord. Every callback finds the TunnelRecord through
// the context's record_offset, read at call time.
#pragma once

#include <cstdint>

#include "plugin_api/plugin_api.h"

extern "C" {

// Registers the sixteen fields with getter_add, in their published order.
void plugin_input_getter_init(void *context, void *registry);

// Validity: 1 when the field's bit of `valid` is set, else 0.
int validity_addr6(void *context, const void *record);
int validity_port(void *context, const void *record);
int validity_l4protocol(void *context, const void *record);
int validity_mechanism(void *context, const void *record);
int validity_tcp_flags(void *context, const void *record);
int validity_icmp_type_code(void *context, const void *record);
int validity_teredo_headers(void *context, const void *record);
int validity_teredo_trailers(void *context, const void *record);
int validity_hop(void *context, const void *record);
int validity_ttl_hop(void *context, const void *record);
int validity_geoip_ip6tun(void *context, const void *record);
int validity_geoip_regular(void *context, const void *record);

// Value lengths: constants; the arguments are not read.
int value_length_addr6(void *context, const void *record);
int value_length_port(void *context, const void *record);
int value_length_protocol(void *context, const void *record);
int value_length_mechanism(void *context, const void *record);
int value_length_tcp_flags(void *context, const void *record);
int value_length_icmp_type_code(void *context, const void *record);
int value_length_teredo_headers_trailers(void *context, const void *record);
int value_length_ttl_hop(void *context, const void *record);
int value_length_geoip(void *context, const void *record);

// Fills: raw through record_universal_get, text through the host's text
// services (the countries' text is their raw bytes).
#define IP6TUN_DECLARE_FILLS(name)                                                     \
    int value_fill_##name(void *context, const void *record, void *buffer, int32_t host_arg); \
    int value_fill_##name##_txt(void *context, const void *record, void *buffer, int32_t host_arg);
IP6TUN_DECLARE_FILLS(srcaddr6)
IP6TUN_DECLARE_FILLS(dstaddr6)
IP6TUN_DECLARE_FILLS(srcport)
IP6TUN_DECLARE_FILLS(dstport)
IP6TUN_DECLARE_FILLS(l4protocol)
IP6TUN_DECLARE_FILLS(mechnism)  // the published callback name, spelt so
IP6TUN_DECLARE_FILLS(tcp_flags)
IP6TUN_DECLARE_FILLS(icmp_type_code)
IP6TUN_DECLARE_FILLS(teredo_headers)
IP6TUN_DECLARE_FILLS(teredo_trailers)
IP6TUN_DECLARE_FILLS(hop)
IP6TUN_DECLARE_FILLS(ttl_hop)
IP6TUN_DECLARE_FILLS(geoip_ip6tun_src)
IP6TUN_DECLARE_FILLS(geoip_ip6tun_dst)
IP6TUN_DECLARE_FILLS(geoip_regular_src)
IP6TUN_DECLARE_FILLS(geoip_regular_dst)
#undef IP6TUN_DECLARE_FILLS

}  // extern "C"
