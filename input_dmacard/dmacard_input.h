// The card input plug-in's descriptor and context, shared by its sources.
#pragma once

#include <cstdint>

#include "plugin_api/plugin_api.h"
#include "readers/card/card_reader.h"

extern "C" {
// `extern`: a const object would otherwise have internal linkage in C++.
ZEMBRAT_EXPORT extern const PluginDescriptor dmacard_input_desc;
}

// Allocated by plugin_input_init, never freed once returned (the host owns
// its lifetime). The card reader's state is the whole context: `handle`
// (open, subscribed and started) and `if_id` (written into every record;
// negative: from each packet's hardware header) come first, in this order.
struct CardInputContext : zembrat::card_reader::Reader {};
