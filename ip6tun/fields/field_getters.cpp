// Field getters: the TunnelRecord's fields as named host fields. The callbacks
// convert nothing; they hand the stored bytes (addresses and ports in wire
// order, icmp_type_code in host order) to the host's formatting services.
#include "ip6tun/fields/field_getters.h"

#include "ip6tun/input_state.h"
#include "ip6tun/tunnel_record.h"

namespace {

const TunnelFieldBinding &binding_of(void *context) {
    return *static_cast<const TunnelFieldBinding *>(context);
}

// record_offset is read on every call: it is written only at the end of a
// successful init, after the fields were registered.
const TunnelRecord *tunnel_of(const TunnelFieldBinding &b, const void *record) {
    return tunnel_record_at(record, b.input->record_offset);
}

const uint8_t *bytes_of(const TunnelFieldBinding &b, const void *record) {
    return reinterpret_cast<const uint8_t *>(tunnel_of(b, record)) + b.spec->offset;
}

field_value_fill_fn text_fill_for(FieldText text) {
    switch (text) {
        case FieldText::Number: return value_fill_tunnel_field_txt_num;
        case FieldText::Address: return value_fill_tunnel_field_txt_ip;
        case FieldText::Raw: break;
    }
    return value_fill_tunnel_field;
}

}  // namespace

extern "C" {

int validity_tunnel_field(void *context, const void *record) {
    const TunnelFieldBinding &b = binding_of(context);
    return (tunnel_of(b, record)->valid & b.spec->valid_bit) != 0 ? 1 : 0;
}

int value_length_tunnel_field(void *context, const void *) { return binding_of(context).spec->size; }

int value_fill_tunnel_field(void *context, const void *record, void *buffer, int32_t host_arg) {
    const TunnelFieldBinding &b = binding_of(context);
    return record_universal_get(buffer, bytes_of(b, record), 0, b.spec->size, host_arg, 0);
}

int value_fill_tunnel_field_txt_num(void *context, const void *record, void *buffer, int32_t host_arg) {
    const TunnelFieldBinding &b = binding_of(context);
    return record_universal_get_txt_num(buffer, bytes_of(b, record), 0, b.spec->size, host_arg);
}

int value_fill_tunnel_field_txt_ip(void *context, const void *record, void *buffer, int32_t host_arg) {
    const TunnelFieldBinding &b = binding_of(context);
    return record_universal_get_txt_ip(buffer, bytes_of(b, record), 0, b.spec->size, host_arg);
}

void plugin_input_getter_init(void *context, void *registry) {
    auto *input = static_cast<TunnelInputContext *>(context);
    for (size_t i = 0; i < kTunnelFieldCount; ++i) {
        TunnelFieldBinding &b = input->field_bindings[i];
        b = {input, &kTunnelFields[i]};
        getter_add(registry, b.spec->name, b.spec->size, &b, validity_tunnel_field,
                   value_length_tunnel_field, value_fill_tunnel_field, text_fill_for(b.spec->text));
    }
}

}  // extern "C"
