// The host's flows: one stored record per flow key, with removal, so that
// flows that time out leave the table and their storage is used again.
//
// Records live in fixed-size chunks that never move (a record pointer stays
// valid until its flow is removed); a removed flow's index goes on a free
// list and the next new flow takes it. The index from key to flow is open
// addressing with linear probing, at most half full, with backward-shift
// deletion (no tombstones). A flow key is already a hash, but its home slot
// is the top bits of one multiply of it: the tunnel plug-in's keys all have
// bit 63 set, so the key's own top bits would leave half the slots unused. Once the table has held its largest number of flows, insert
// and remove allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace host {

class FlowTable {
public:
    explicit FlowTable(size_t record_size);

    size_t record_size() const { return record_size_; }
    // Flows stored now.
    size_t size() const { return live_; }
    // Indices handed out so far: every flow's index is below this. Walk
    // 0..slot_count() and skip the indices for which live() is false.
    size_t slot_count() const { return keys_.size(); }
    bool live(size_t i) const { return keys_[i] != 0; }
    uint64_t key(size_t i) const { return keys_[i]; }
    void *record(size_t i) { return chunks_[i >> kChunkBits].get() + (i & kChunkMask) * words_per_record_; }
    const void *record(size_t i) const {
        return chunks_[i >> kChunkBits].get() + (i & kChunkMask) * words_per_record_;
    }

    // The flow of `key`, or SIZE_MAX when there is none.
    size_t find(uint64_t key) const;
    // Hints only, no effect on the contents: start loading the index slot of
    // `key`, or the record at index `i`, into the cache, so that a find() or
    // a record access a little later does not wait for memory. The host
    // issues them for several packets at once so their cache misses overlap.
    void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[slot_of(key)]); }
    void prefetch_record(size_t i) const { __builtin_prefetch(record(i), 1); }
    // Stores a copy of `record` as a new flow of `key` and returns its index.
    // `key` is not 0 (the host never stores a declined packet) and has no
    // flow yet.
    size_t insert(uint64_t key, const void *record);
    // Removes the flow at index `i` (live). Other flows keep their indices
    // and record addresses, so a walk over the indices may remove as it goes.
    void remove(size_t i);

private:
    static constexpr size_t kChunkBits = 12;  // 4096 records per chunk
    static constexpr size_t kChunkMask = (size_t{1} << kChunkBits) - 1;
    struct Slot {
        uint64_t key;  // 0: empty
        uint64_t index;
    };
    size_t slot_of(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }
    size_t find_slot(uint64_t key) const;
    void grow();

    size_t record_size_;
    size_t words_per_record_;
    std::vector<std::unique_ptr<uint64_t[]>> chunks_;  // 8-byte aligned record storage
    std::vector<uint64_t> keys_;                       // by index; 0: free
    std::vector<size_t> free_;                         // removed indices, reused last-in first-out
    size_t live_ = 0;
    std::vector<Slot> slots_;  // power of two, at most half full
    unsigned shift_;
};

}  // namespace host
