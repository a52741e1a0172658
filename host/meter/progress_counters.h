// What the flow meter tells a progress display while it runs: relaxed atomics
// that it only stores, so that a display thread of its own reads them and the
// packet path pays nothing for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

struct ProgressCounters {
    std::atomic<uint64_t> packets{0};   // packets read
    std::atomic<uint64_t> flows{0};     // flows in the table
    std::atomic<uint64_t> exported{0};  // flows exported so far
};

}  // namespace host
