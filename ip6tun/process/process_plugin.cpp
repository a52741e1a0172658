// Entry points of the process kind: country codes when a flow starts, the
// merge of flag fields when the host folds a record into its flow.
#include <cstdlib>

#include "plugin_api/plugin_api.h"
#include "ip6tun/process/geoip.h"
#include "ip6tun/decoding/packet_state.h"
#include "ip6tun/tunnel_record.h"

extern "C" {

// The 32 reserved bytes are asked for but never touched: all per-flow data
// lives in the input side's tunnel block. Exported like every descriptor
// object, so a host may read it by name as well as through plugin_process_desc.
ZEMBRAT_EXPORT extern const PluginDescriptor ip6tun_process_plugin_desc;
const PluginDescriptor ip6tun_process_plugin_desc = {
    "process-ip6tun",
    "Version 0.1\n"
    "Process ip6tun records and adds GeoIP information.\n"
    " Parameters (optional)\n"
    "\tno_geo               disable GeoIP resolution\n"
    "\tno_geo_regular       disable GeoIP resolution for regular flow\n"
    "\tno_geo_ip6tun        disable GeoIP resolution for ip6tun flow",
    32,
};

ZEMBRAT_EXPORT const PluginDescriptor *plugin_process_desc(void) {
    return &ip6tun_process_plugin_desc;
}

ZEMBRAT_EXPORT void *plugin_process_init(char *params) {
    // The words are read before the context is allocated, so a refused
    // parameter string leaves nothing behind.
    GeoContext settings = {nullptr, nullptr, 1, 1};
    if (geoip_parse_params(params, &settings) != 0) return nullptr;

    auto *context = static_cast<GeoContext *>(std::calloc(1, sizeof(GeoContext)));
    if (context == nullptr) return nullptr;
    *context = settings;
    geoip_open_databases(context);
    return context;
}

ZEMBRAT_EXPORT void plugin_process_create(void *context, void *record) {
    geoip_enrich(static_cast<const GeoContext *>(context), static_cast<const uint8_t *>(record),
                 tunnel_record_at(record, ip6tun_input_record_offset));
}

ZEMBRAT_EXPORT void plugin_process_update(void *, void *target, const void *source) {
    TunnelRecord *t = tunnel_record_at(target, ip6tun_input_record_offset);
    const TunnelRecord *s = tunnel_record_at(source, ip6tun_input_record_offset);
    // Taken once, before any change: a field absent in either record is left alone.
    const uint32_t both = t->valid & s->valid;
    if (both & VALID_TCP_FLAGS) t->tcp_flags |= s->tcp_flags;
    if (both & VALID_TEREDO_HEADERS) t->teredo_headers |= s->teredo_headers;
    if (both & VALID_TEREDO_TRAILERS) t->teredo_trailers |= s->teredo_trailers;
}

ZEMBRAT_EXPORT void plugin_process_release(void *) {}

}  // extern "C"
