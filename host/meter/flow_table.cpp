#include "host/meter/flow_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {
constexpr unsigned kInitialBits = 10;
constexpr unsigned kInitialIndexBits = 12;  // one chunk of entries
}  // namespace

FlowTable::FlowTable(size_t record_size)
    : record_size_(record_size),
      words_per_entry_((std::max({record_size, kKeyHighOffset + 4, kWheelNextOffset + 4}) + 7) / 8),
      slots_(size_t{1} << kInitialBits, 0),
      shift_(32 - kInitialBits) {
    set_index_bits(kInitialIndexBits);
    // The key would overwrite the record's own bytes.
    if (record_size > kKeyLowOffset && record_size < kBaseSize) std::abort();
}

size_t FlowTable::find(uint64_t key) const {
    if (key == 0) return SIZE_MAX;
    const size_t mask = slots_.size() - 1;
    const uint32_t t = tag(key);
    for (size_t s = home(key);; s = (s + 1) & mask) {
        const Slot slot = slots_[s];
        if (slot == 0) return SIZE_MAX;
        if (tag_of(slot) == t && this->key(index_of(slot)) == key) return index_of(slot);
    }
}

void FlowTable::place(size_t home, Slot slot) {
    const size_t mask = slots_.size() - 1;
    size_t s = home;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = slot;
}

// Twice the slots when more than half are full, a bit more of each for the
// index when the entries handed out need it; the slots' homes and tags come
// from the entries' keys, read in the entries' order.
void FlowTable::rebuild() {
    size_t count = slots_.size();
    while (2 * live_ > count) {
        count *= 2;
        --shift_;
    }
    unsigned bits = index_bits_;
    while (used_ >= (size_t{1} << bits)) ++bits;  // the last index + 1 is used_
    set_index_bits(bits);
    std::vector<Slot>(count, 0).swap(slots_);
    for (size_t i = 0; i < used_; ++i) {
        const uint64_t k = key(i);
        if (k != 0) place(home(k), slot_of(k, i));
    }
}

size_t FlowTable::insert(uint64_t key, const void *record) {
    size_t i;
    if (free_ != kNoFree) {
        i = free_;
        std::memcpy(&free_, entry(i), sizeof free_);
    } else {
        i = used_++;
        // A new chunk is left uninitialised (make_unique would zero it): every
        // entry is written in full below before it is read.
        if ((i & kChunkMask) == 0)
            chunks_.emplace_back(new uint64_t[(kChunkMask + 1) * words_per_entry_]);
    }
    uint64_t *e = entry(i);
    std::memcpy(e, record, record_size_);
    set_key(e, key);
    ++live_;
    // A new entry past what the index's bits hold, or an index more than half full.
    if (2 * live_ > slots_.size() || used_ >= (size_t{1} << index_bits_)) rebuild();
    else place(home(key), slot_of(key, i));
    return i;
}

void FlowTable::remove(size_t i) {
    const size_t mask = slots_.size() - 1;
    uint64_t *e = entry(i);
    const uint64_t k = key(i);
    const Slot mine = slot_of(k, i);
    size_t hole = home(k);
    while (slots_[hole] != mine) hole = (hole + 1) & mask;
    set_key(e, 0);
    std::memcpy(e, &free_, sizeof free_);
    free_ = uint32_t(i);
    --live_;
    // Backward shift: pull each later entry of the probe run into the hole
    // unless its home slot lies cyclically after the hole.
    for (size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const size_t h = home(key(index_of(slots_[j])));
        if (((j - h) & mask) >= ((j - hole) & mask)) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = 0;
}

size_t FlowTable::memory_bytes() const {
    return chunks_.size() * (kChunkMask + 1) * words_per_entry_ * 8 + slots_.size() * sizeof(Slot) +
           chunks_.capacity() * sizeof chunks_[0];
}

}  // namespace host
