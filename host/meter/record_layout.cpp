/*
 * Keeps one running record size: each new block starts at the old size, which then grows by the
 * request passed through align8.
 */
#include "host/meter/record_layout.h"

#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"

namespace host {

RecordLayout::RecordLayout(bool mac_area) : mac_offset_(mac_area ? kDefaultMacOffset : 0), size_(kBaseSize) {
    zembrat_mac_offset = mac_offset_;
}

int32_t RecordLayout::add_block(uintptr_t extension_size) {
    const int32_t offset = int32_t(size_);
    size_ += align8(extension_size);
    return offset;
}

}  // namespace host
