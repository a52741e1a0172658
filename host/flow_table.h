// The host's flows: one stored record per flow key, in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace host {

class FlowTable {
public:
    explicit FlowTable(size_t record_size);

    size_t record_size() const { return record_size_; }
    size_t size() const { return keys_.size(); }
    uint64_t key(size_t i) const { return keys_[i]; }
    void *record(size_t i) { return words_.data() + i * words_per_record_; }
    const void *record(size_t i) const { return words_.data() + i * words_per_record_; }

    // The flow of `key`, or SIZE_MAX when there is none yet.
    size_t find(uint64_t key) const;
    // Stores a copy of `record` as a new flow; returns its index.
    size_t insert(uint64_t key, const void *record);

private:
    size_t record_size_;
    size_t words_per_record_;
    std::vector<uint64_t> words_;  // 8-byte aligned record storage
    std::vector<uint64_t> keys_;
    std::unordered_map<uint64_t, size_t> index_;
};

}  // namespace host
