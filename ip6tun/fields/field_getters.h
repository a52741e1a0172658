// The tunnel fields published to the host: registration and the callbacks the
// host calls with a FlowRecord. Every registration's context is the
// TunnelInputContext; the callbacks of a row are one template instantiated
// for that row of field_table.h, so a callback knows its field without
// reading anything the host passes but the context and the record (the
// length callbacks read nothing at all: the host may call them with anything).
#pragma once

#include "ip6tun/fields/field_table.h"
#include "plugin_api/plugin_api.h"

extern "C" {

// Registers every row of kTunnelFields with getter_add, in table order.
void plugin_input_getter_init(void *context, void *registry);

}  // extern "C"
