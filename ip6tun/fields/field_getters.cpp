// Field getters: the TunnelRecord's fields as named host fields. The callbacks
// convert nothing; they hand the stored bytes (addresses and ports in wire
// order, icmp_type_code in host order) to the host's formatting services.
#include "ip6tun/fields/field_getters.h"

#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace {

// record_offset is read on every call: it is written only at the end of a
// successful init, after the fields were registered.
inline const TunnelRecord *tunnel_of(void *context, const void *record) {
    return tunnel_record_at(record, static_cast<const TunnelInputContext *>(context)->record_offset);
}

inline int has_bit(void *context, const void *record, uint32_t bit) {
    return (tunnel_of(context, record)->valid & bit) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int validity_addr6(void *c, const void *r) { return has_bit(c, r, VALID_ADDR6); }
int validity_port(void *c, const void *r) { return has_bit(c, r, VALID_PORT); }
int validity_l4protocol(void *c, const void *r) { return has_bit(c, r, VALID_L4PROTOCOL); }
int validity_mechanism(void *c, const void *r) { return has_bit(c, r, VALID_MECHANISM); }
int validity_tcp_flags(void *c, const void *r) { return has_bit(c, r, VALID_TCP_FLAGS); }
int validity_icmp_type_code(void *c, const void *r) { return has_bit(c, r, VALID_ICMP_TYPE_CODE); }
int validity_teredo_headers(void *c, const void *r) { return has_bit(c, r, VALID_TEREDO_HEADERS); }
int validity_teredo_trailers(void *c, const void *r) { return has_bit(c, r, VALID_TEREDO_TRAILERS); }
int validity_hop(void *c, const void *r) { return has_bit(c, r, VALID_HOP); }
int validity_ttl_hop(void *c, const void *r) { return has_bit(c, r, VALID_TTL_HOP); }
int validity_geoip_ip6tun(void *c, const void *r) { return has_bit(c, r, VALID_GEOIP_IP6TUN); }
int validity_geoip_regular(void *c, const void *r) { return has_bit(c, r, VALID_GEOIP_REGULAR); }

int value_length_addr6(void *, const void *) { return 16; }
int value_length_port(void *, const void *) { return 2; }
int value_length_protocol(void *, const void *) { return 1; }
int value_length_mechanism(void *, const void *) { return 1; }
int value_length_tcp_flags(void *, const void *) { return 1; }
int value_length_icmp_type_code(void *, const void *) { return 2; }
int value_length_teredo_headers_trailers(void *, const void *) { return 1; }
int value_length_ttl_hop(void *, const void *) { return 1; }
int value_length_geoip(void *, const void *) { return 4; }

// One raw fill and one text fill per field; `text` is the host service that
// writes the text form, or the raw fill itself for the countries.
#define IP6TUN_RAW_FILL(name, member)                                                    \
    int value_fill_##name(void *c, const void *r, void *buffer, int32_t host_arg) {      \
        const TunnelRecord *t = tunnel_of(c, r);                                          \
        return record_universal_get(buffer, &t->member, 0, sizeof t->member, host_arg, 0); \
    }
#define IP6TUN_TEXT_FILL(name, member, service)                                   \
    int value_fill_##name##_txt(void *c, const void *r, void *buffer, int32_t host_arg) { \
        const TunnelRecord *t = tunnel_of(c, r);                                   \
        return service(buffer, &t->member, 0, sizeof t->member, host_arg);          \
    }
#define IP6TUN_COUNTRY_TEXT_FILL(name)                                                   \
    int value_fill_##name##_txt(void *c, const void *r, void *buffer, int32_t host_arg) { \
        return value_fill_##name(c, r, buffer, host_arg);                                 \
    }

#define IP6TUN_NUMBER_FIELD(name, member) \
    IP6TUN_RAW_FILL(name, member)         \
    IP6TUN_TEXT_FILL(name, member, record_universal_get_txt_num)
#define IP6TUN_COUNTRY_FIELD(name) \
    IP6TUN_RAW_FILL(name, name)    \
    IP6TUN_COUNTRY_TEXT_FILL(name)

IP6TUN_RAW_FILL(srcaddr6, srcaddr6)
IP6TUN_TEXT_FILL(srcaddr6, srcaddr6, record_universal_get_txt_ip)
IP6TUN_RAW_FILL(dstaddr6, dstaddr6)
IP6TUN_TEXT_FILL(dstaddr6, dstaddr6, record_universal_get_txt_ip)
IP6TUN_NUMBER_FIELD(srcport, srcport)
IP6TUN_NUMBER_FIELD(dstport, dstport)
IP6TUN_NUMBER_FIELD(l4protocol, l4protocol)
IP6TUN_NUMBER_FIELD(mechnism, mechanism)
IP6TUN_NUMBER_FIELD(tcp_flags, tcp_flags)
IP6TUN_NUMBER_FIELD(icmp_type_code, icmp_type_code)
IP6TUN_NUMBER_FIELD(teredo_headers, teredo_headers)
IP6TUN_NUMBER_FIELD(teredo_trailers, teredo_trailers)
IP6TUN_NUMBER_FIELD(hop, hop)
IP6TUN_NUMBER_FIELD(ttl_hop, ttl_hop)
IP6TUN_COUNTRY_FIELD(geoip_ip6tun_src)
IP6TUN_COUNTRY_FIELD(geoip_ip6tun_dst)
IP6TUN_COUNTRY_FIELD(geoip_regular_src)
IP6TUN_COUNTRY_FIELD(geoip_regular_dst)

void plugin_input_getter_init(void *context, void *registry) {
    struct Field {
        const char *name;
        int32_t length;
        field_validity_fn validity;
        field_value_length_fn value_length;
        field_value_fill_fn fill;
        field_value_fill_fn fill_txt;
    };
    // Fields that appear together share their validity callback, so the host
    // sees both or neither.
    static const Field fields[] = {
        {"TUN_SRC_IPv6", 16, validity_addr6, value_length_addr6, value_fill_srcaddr6,
         value_fill_srcaddr6_txt},
        {"TUN_DST_IPv6", 16, validity_addr6, value_length_addr6, value_fill_dstaddr6,
         value_fill_dstaddr6_txt},
        {"TUN_SRC_PORT", 2, validity_port, value_length_port, value_fill_srcport,
         value_fill_srcport_txt},
        {"TUN_DST_PORT", 2, validity_port, value_length_port, value_fill_dstport,
         value_fill_dstport_txt},
        {"TUN_PROTOCOL", 1, validity_l4protocol, value_length_protocol, value_fill_l4protocol,
         value_fill_l4protocol_txt},
        {"TUN_TYPE", 1, validity_mechanism, value_length_mechanism, value_fill_mechnism,
         value_fill_mechnism_txt},
        {"TUN_TCP_FLAGS", 1, validity_tcp_flags, value_length_tcp_flags, value_fill_tcp_flags,
         value_fill_tcp_flags_txt},
        {"TUN_ICMP_TYPE_CODE", 2, validity_icmp_type_code, value_length_icmp_type_code,
         value_fill_icmp_type_code, value_fill_icmp_type_code_txt},
        {"TUN_TEREDO_HDRS", 1, validity_teredo_headers, value_length_teredo_headers_trailers,
         value_fill_teredo_headers, value_fill_teredo_headers_txt},
        {"TUN_TEREDO_TRLS", 1, validity_teredo_trailers, value_length_teredo_headers_trailers,
         value_fill_teredo_trailers, value_fill_teredo_trailers_txt},
        {"TUN_HOP", 1, validity_hop, value_length_ttl_hop, value_fill_hop, value_fill_hop_txt},
        {"TTL_HOP", 1, validity_ttl_hop, value_length_ttl_hop, value_fill_ttl_hop,
         value_fill_ttl_hop_txt},
        {"TUN_SRC_COUNTRY", 4, validity_geoip_ip6tun, value_length_geoip,
         value_fill_geoip_ip6tun_src, value_fill_geoip_ip6tun_src_txt},
        {"TUN_DST_COUNTRY", 4, validity_geoip_ip6tun, value_length_geoip,
         value_fill_geoip_ip6tun_dst, value_fill_geoip_ip6tun_dst_txt},
        {"SRC_COUNTRY", 4, validity_geoip_regular, value_length_geoip,
         value_fill_geoip_regular_src, value_fill_geoip_regular_src_txt},
        {"DST_COUNTRY", 4, validity_geoip_regular, value_length_geoip,
         value_fill_geoip_regular_dst, value_fill_geoip_regular_dst_txt},
    };
    for (const Field &f : fields)
        getter_add(registry, f.name, f.length, context, f.validity, f.value_length, f.fill,
                   f.fill_txt);
}

}  // extern "C"
