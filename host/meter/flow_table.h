// The host's flows: one stored record per flow key, with removal, so that
// flows that time out leave the table and their storage is used again.
//
// Each flow is an entry, a copy of its record holding the flow's key, in
// fixed-size chunks that never move (a record pointer stays valid until its
// flow is removed); a removed flow's entry goes on a free list threaded
// through the free entries, and the next new flow takes it. The key is two
// 32-bit halves in holes between the host record's pinned fields
// (kKeyLowOffset, kKeyHighOffset in flow_record.h), so the key costs a flow
// nothing, as do the words its user keeps in two more (a timer wheel's
// links); a smaller record is padded to hold them. The index from key to
// flow is open addressing with linear probing, at most half full, with
// backward-shift deletion (no tombstones). An index slot is 4 bytes: the
// flow's index in its high bits (as few as the entries handed out need) and
// as many of the low bits of the key's high half as are left, a tag; a tag
// that matches is confirmed against the entry's key, which sits beside the
// record the caller is about to touch anyway. The home slot is the top bits
// of one multiply of the key's low half, read from the entry when the index
// is rebuilt or shifted. So a flow costs its record (padded when the record
// has no room for the holes) and 8 to 16 bytes of index. Once the table has
// held its largest number of flows, insert and remove allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/services/flow_record.h"

namespace host {

class FlowTable {
public:
    // The most flows a table holds: an index and a tag of at least a bit fit in a slot.
    static constexpr size_t kMaxFlows = (size_t{1} << 31) - 1;

    // `record_size`: the host's record (with the places of the key and the
    // wheel links free) or at most kKeyLowOffset bytes.
    explicit FlowTable(size_t record_size);

    size_t record_size() const { return record_size_; }
    // Flows stored now.
    size_t size() const { return live_; }
    // Indices handed out so far: every flow's index is below this. Walk
    // 0..slot_count() and skip the indices for which live() is false.
    size_t slot_count() const { return used_; }
    bool live(size_t i) const { return key(i) != 0; }
    uint64_t key(size_t i) const {
        const unsigned char *e = reinterpret_cast<const unsigned char *>(entry(i));
        uint32_t low, high;
        std::memcpy(&low, e + kKeyLowOffset, 4);
        std::memcpy(&high, e + kKeyHighOffset, 4);
        return uint64_t(high) << 32 | low;
    }
    // A flow's record; at any record size its entry has room for the words
    // the table's user keeps in holes (kWheelPrevOffset, kWheelNextOffset).
    void *record(size_t i) { return entry(i); }
    const void *record(size_t i) const { return entry(i); }

    // The flow of `key`, or SIZE_MAX when there is none.
    size_t find(uint64_t key) const;
    // The first flow whose tag is `key`'s, without reading an entry: the
    // flow of `key` but for a tag shared by another key, SIZE_MAX when no
    // flow has the tag. confirm() settles it once the entry is at hand.
    size_t probe(uint64_t key) const {
        const size_t mask = slots_.size() - 1;
        const uint32_t t = tag(key);
        for (size_t s = home(key);; s = (s + 1) & mask) {
            const Slot slot = slots_[s];
            if (slot == 0) return SIZE_MAX;
            if (tag_of(slot) == t) return index_of(slot);
        }
    }
    size_t confirm(uint64_t key, size_t probed) const {
        return probed == SIZE_MAX || this->key(probed) == key ? probed : find(key);
    }
    // Hints only, no effect on the contents: start loading the index slot of
    // `key`, or the entry at index `i`, into the cache, so that a probe() or
    // a record access a little later does not wait for memory. The host
    // issues them for several packets at once so their cache misses overlap.
    void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }
    void prefetch_record(size_t i) const { __builtin_prefetch(entry(i), 1); }
    // Stores a copy of `record` as a new flow of `key` and returns its index.
    // `key` is not 0 (the host never stores a declined packet) and has no
    // flow yet; the table holds fewer than kMaxFlows.
    size_t insert(uint64_t key, const void *record);
    // Removes the flow at index `i` (live). Other flows keep their indices
    // and record addresses, so a walk over the indices may remove as it goes.
    void remove(size_t i);

    // Bytes the table holds for its flows: entries, index and chunk list.
    size_t memory_bytes() const;

private:
    static constexpr size_t kChunkBits = 12;  // 4096 entries per chunk
    static constexpr size_t kChunkMask = (size_t{1} << kChunkBits) - 1;
    static constexpr uint32_t kNoFree = UINT32_MAX;
    // A slot: (index + 1) << tag_bits_ | tag; 0 is an empty slot.
    using Slot = uint32_t;
    uint32_t tag(uint64_t key) const { return uint32_t(key >> 32) & tag_mask_; }
    uint32_t tag_of(Slot s) const { return s & tag_mask_; }
    size_t index_of(Slot s) const { return size_t(s >> tag_bits_) - 1; }
    Slot slot_of(uint64_t key, size_t i) const { return Slot(i + 1) << tag_bits_ | tag(key); }
    void set_index_bits(unsigned bits) {
        index_bits_ = bits;
        tag_bits_ = 32 - bits;
        tag_mask_ = uint32_t((uint64_t{1} << tag_bits_) - 1);
    }
    size_t home(uint64_t key) const { return size_t(uint32_t(uint32_t(key) * 0x9E3779B9u) >> shift_); }
    uint64_t *entry(size_t i) const {
        return chunks_[i >> kChunkBits].get() + (i & kChunkMask) * words_per_entry_;
    }
    void place(size_t home, Slot slot);
    void rebuild();
    void set_key(uint64_t *e, uint64_t key) {
        unsigned char *b = reinterpret_cast<unsigned char *>(e);
        const uint32_t low = uint32_t(key), high = uint32_t(key >> 32);
        std::memcpy(b + kKeyLowOffset, &low, 4);
        std::memcpy(b + kKeyHighOffset, &high, 4);
    }

    size_t record_size_;
    size_t words_per_entry_;  // the record rounded up to 8 bytes, or to the holes' places
    std::vector<std::unique_ptr<uint64_t[]>> chunks_;
    size_t used_ = 0;              // entries handed out
    uint32_t free_ = kNoFree;      // first free entry; each holds the next in its first 4 bytes
    size_t live_ = 0;
    std::vector<Slot> slots_;  // power of two, at most half full
    unsigned shift_;           // 32 - log2(slots_.size())
    unsigned index_bits_;      // of a slot, for an index + 1: as many as used_ needs
    unsigned tag_bits_;        // the rest
    uint32_t tag_mask_;
};

}  // namespace host
