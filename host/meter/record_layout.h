// Where each part of the host's flow record sits in one run: the base
// fields at their pinned offsets (host/services/flow_record.h) with the MAC
// area among them, or none, then one extension block per plug-in kind in
// the order the kinds are started (the input kind first), each on an
// 8-byte boundary so that a plug-in's block may hold 64-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class RecordLayout {
public:
    // The MAC area is settled first: the IPFIX sinks, made before any
    // plug-in is loaded, need its place. The host's parser and the plug-ins
    // find it through zembrat_mac_offset, which this sets (kDefaultMacOffset,
    // or 0 for none).
    explicit RecordLayout(bool mac_area);

    // Reserves a kind's extension block of `extension_size` bytes after the
    // blocks reserved so far; its offset, as the kind's init is given it.
    int32_t add_block(uintptr_t extension_size);

    uint64_t mac_offset() const { return mac_offset_; }
    size_t size() const { return size_; }  // the whole record, every block reserved

private:
    uint64_t mac_offset_;
    size_t size_;
};

}  // namespace host
