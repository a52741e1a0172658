/*
 * Keeps the records back to back in one vector and maps each key to its index there.
 */
#include "host/flow_table.h"

#include <cstring>

namespace host {

FlowTable::FlowTable(size_t record_size)
    : record_size_(record_size), words_per_record_((record_size + 7) / 8) {}

size_t FlowTable::find(uint64_t key) const {
    auto it = index_.find(key);
    return it == index_.end() ? SIZE_MAX : it->second;
}

size_t FlowTable::insert(uint64_t key, const void *record) {
    size_t i = keys_.size();
    // Growing may move the storage, so pointers from record() do not outlast an insert.
    words_.resize(words_.size() + words_per_record_, 0);
    std::memcpy(this->record(i), record, record_size_);
    keys_.push_back(key);
    index_.emplace(key, i);
    return i;
}

}  // namespace host
