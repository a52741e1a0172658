// A synthetic input plug-in for the flow meter's own cost: records made in
// memory (no packet is parsed), FLOWS flows of PACKETS packets each, spread
// evenly over SECONDS of packet time. Flows come in blocks of WINDOW open at
// once, their packets taking turns, so a flow lasts WINDOW/FLOWS of the span:
// over 10 s nothing times out before the end, over 1000 s the flows time out
// and are exported as the input goes. At the end it raises SIGQUIT, as the
// file readers do, and reports no packet.
//   flows=N,packets=P,seconds=S,window=A   (defaults 1000000, 2, 10, 100000)
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "plugin_api/plugin_api.h"

namespace {

struct Synthetic {
    uint64_t flows = 1000000, packets = 2, seconds = 10, window = 100000;
    uint64_t next = 0;
};

constexpr PluginDescriptor kDesc{"input-synthetic",
                                 "flows=N,packets=P,seconds=S,window=A: records made in memory\n", 0};

}  // namespace

extern "C" {

ZEMBRAT_EXPORT extern const int32_t plugin_type;
const int32_t plugin_type = PLUGIN_KIND_INPUT;

ZEMBRAT_EXPORT const PluginDescriptor *plugin_input_desc(void) { return &kDesc; }

ZEMBRAT_EXPORT void *plugin_input_init(char *params, void *, void *, int32_t) {
    auto *s = new Synthetic;
    for (char *item = params ? std::strtok(params, ",") : nullptr; item; item = std::strtok(nullptr, ",")) {
        char *eq = std::strchr(item, '=');
        if (!eq) continue;
        *eq = '\0';
        uint64_t v = std::strtoull(eq + 1, nullptr, 10);
        if (!std::strcmp(item, "flows")) s->flows = v;
        else if (!std::strcmp(item, "packets")) s->packets = v;
        else if (!std::strcmp(item, "seconds")) s->seconds = v;
        else if (!std::strcmp(item, "window")) s->window = v;
    }
    if (s->flows == 0 || s->packets == 0 || s->window == 0) return nullptr;
    if (s->window > s->flows) s->window = s->flows;
    return s;
}

ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *context, void *record) {
    auto *s = static_cast<Synthetic *>(context);
    const uint64_t total = s->flows * s->packets;
    if (s->next == total) {
        raise(SIGQUIT);
        return 0;
    }
    const uint64_t j = s->next++;
    const uint64_t block = s->window * s->packets;
    const uint64_t flow = j / block * s->window + j % block % s->window;
    const uint64_t t = uint64_t((unsigned __int128)j * s->seconds * 1000000000ull / total);
    std::memcpy(static_cast<char *>(record) + FR_TIME_FIRST, &t, 8);
    std::memcpy(static_cast<char *>(record) + FR_TIME_LAST, &t, 8);
    const uint32_t one = 1;
    std::memcpy(static_cast<char *>(record) + FR_PACKETS, &one, 4);
    // A flow key as a digest would give: the flow number mixed, bit 63 set.
    uint64_t k = (flow + 1) * 0x9E3779B97F4A7C15ull;
    k ^= k >> 31;
    k *= 0xBF58476D1CE4E5B9ull;
    k ^= k >> 29;
    return k | (1ull << 63);
}

}  // extern "C"
