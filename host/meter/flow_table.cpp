#include "host/meter/flow_table.h"

#include <cstring>

namespace host {

namespace {
constexpr unsigned kInitialBits = 10;
}

FlowTable::FlowTable(size_t record_size)
    : record_size_(record_size),
      words_per_record_((record_size + 7) / 8),
      slots_(size_t{1} << kInitialBits, Slot{0, 0}),
      shift_(64 - kInitialBits) {}

size_t FlowTable::find_slot(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t s = slot_of(key);; s = (s + 1) & mask) {
        if (slots_[s].key == key) return s;
        if (slots_[s].key == 0) return SIZE_MAX;
    }
}

size_t FlowTable::find(uint64_t key) const {
    if (key == 0) return SIZE_MAX;
    size_t s = find_slot(key);
    return s == SIZE_MAX ? SIZE_MAX : size_t(slots_[s].index);
}

void FlowTable::grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, 0});
    old.swap(slots_);
    --shift_;
    const size_t mask = slots_.size() - 1;
    for (const Slot &slot : old) {
        if (slot.key == 0) continue;
        size_t s = slot_of(slot.key);
        while (slots_[s].key != 0) s = (s + 1) & mask;
        slots_[s] = slot;
    }
}

size_t FlowTable::insert(uint64_t key, const void *record) {
    size_t i;
    if (!free_.empty()) {
        i = free_.back();
        free_.pop_back();
        keys_[i] = key;
    } else {
        i = keys_.size();
        // A new chunk is left uninitialised (make_unique would zero it): every
        // record is written in full by the memcpy below before it is read.
        if ((i & kChunkMask) == 0)
            chunks_.emplace_back(new uint64_t[(kChunkMask + 1) * words_per_record_]);
        keys_.push_back(key);
    }
    std::memcpy(this->record(i), record, record_size_);
    ++live_;
    if (2 * live_ > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t s = slot_of(key);
    while (slots_[s].key != 0) s = (s + 1) & mask;
    slots_[s] = Slot{key, i};
    return i;
}

void FlowTable::remove(size_t i) {
    size_t hole = find_slot(keys_[i]);
    keys_[i] = 0;
    free_.push_back(i);
    --live_;
    // Backward shift: pull each later entry of the probe run into the hole
    // unless its home slot lies cyclically after the hole.
    const size_t mask = slots_.size() - 1;
    for (size_t j = (hole + 1) & mask; slots_[j].key != 0; j = (j + 1) & mask) {
        size_t home = slot_of(slots_[j].key);
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot{0, 0};
}

}  // namespace host
