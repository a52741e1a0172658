// Field getters: the TunnelRecord's fields as named host fields. The callbacks
// convert nothing; they hand the stored bytes (addresses and ports in wire
// order, icmp_type_code in host order) to the host's formatting services.
#include "ip6tun/fields/field_getters.h"

#include <utility>

#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace {

// record_offset is read on every call: it is written only at the end of a
// successful init, after the fields were registered.
const TunnelRecord *tunnel_of(void *context, const void *record) {
    return tunnel_record_at(record, static_cast<const TunnelInputContext *>(context)->record_offset);
}

template <size_t I>
const uint8_t *bytes_of(void *context, const void *record) {
    return reinterpret_cast<const uint8_t *>(tunnel_of(context, record)) + kTunnelFields[I].offset;
}

template <size_t I>
int validity(void *context, const void *record) {
    return (tunnel_of(context, record)->valid & kTunnelFields[I].valid_bit) != 0 ? 1 : 0;
}

template <size_t I>
int value_length(void *, const void *) {
    return kTunnelFields[I].size;
}

template <size_t I>
int value_fill(void *context, const void *record, void *buffer, int32_t host_arg) {
    return record_universal_get(buffer, bytes_of<I>(context, record), 0, kTunnelFields[I].size, host_arg, 0);
}

template <size_t I>
int value_fill_txt_num(void *context, const void *record, void *buffer, int32_t host_arg) {
    return record_universal_get_txt_num(buffer, bytes_of<I>(context, record), 0, kTunnelFields[I].size,
                                        host_arg);
}

template <size_t I>
int value_fill_txt_ip(void *context, const void *record, void *buffer, int32_t host_arg) {
    return record_universal_get_txt_ip(buffer, bytes_of<I>(context, record), 0, kTunnelFields[I].size,
                                       host_arg);
}

// The text fill of a row's kind; a Raw field's text is its raw fill's bytes.
template <size_t I>
constexpr field_value_fill_fn text_fill() {
    switch (kTunnelFields[I].text) {
        case FieldText::Number: return value_fill_txt_num<I>;
        case FieldText::Address: return value_fill_txt_ip<I>;
        case FieldText::Raw: break;
    }
    return value_fill<I>;
}

template <size_t I>
void register_field(void *context, void *registry) {
    getter_add(registry, kTunnelFields[I].name, kTunnelFields[I].size, context, validity<I>,
               value_length<I>, value_fill<I>, text_fill<I>());
}

template <size_t... I>
void register_all(void *context, void *registry, std::index_sequence<I...>) {
    (register_field<I>(context, registry), ...);
}

}  // namespace

extern "C" void plugin_input_getter_init(void *context, void *registry) {
    register_all(context, registry, std::make_index_sequence<kTunnelFieldCount>{});
}
