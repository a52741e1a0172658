// The tunnel fields published to the host: registration and the callbacks the
// host calls with a FlowRecord. One set of callbacks serves every row of
// field_table.h; each registration's context is that row's binding, through
// which a callback finds the field's spec and the record_offset (read at call
// time) of the input context it was registered for.
#pragma once

#include <cstdint>

#include "ip6tun/fields/field_table.h"
#include "plugin_api/plugin_api.h"

extern "C" {

// Registers every row of kTunnelFields with getter_add, in table order. The
// bindings are written into `context`, the TunnelInputContext.
void plugin_input_getter_init(void *context, void *registry);

// 1 when the field's bit of `valid` is set, else 0.
int validity_tunnel_field(void *context, const void *record);
// The field's size. Reads its context, the binding the field was registered with.
int value_length_tunnel_field(void *context, const void *record);
// One call of record_universal_get on the field's stored bytes; the text fill
// of a Raw field is this same function.
int value_fill_tunnel_field(void *context, const void *record, void *buffer, int32_t host_arg);
// Text fills: one call of the service of the field's text kind.
int value_fill_tunnel_field_txt_num(void *context, const void *record, void *buffer, int32_t host_arg);
int value_fill_tunnel_field_txt_ip(void *context, const void *record, void *buffer, int32_t host_arg);

}  // extern "C"

// The input context a registration belongs to, from the context the host
// holds for it (for harnesses that reach a context whose init failed).
inline const TunnelInputContext *registered_input_context(const void *field_context) {
    return static_cast<const TunnelFieldBinding *>(field_context)->input;
}
