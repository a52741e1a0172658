// Packets and bytes per time slice and per value of a key, filled as flows
// are exported, never per packet. A flow keeps no per-packet times, so its
// packets and bytes are spread evenly over its duration [first, last): a
// slice gets the share of the flow's time it holds, in whole packets and
// bytes, so that the slices of a flow add up to the flow exactly.
//
// Slices start at multiples of the width since the epoch. With no width
// given it is chosen as the flows come: the finest of the ladder (10 ms,
// 20 ms, 100 ms, 200 ms, 1 s, 2 s, 10 s, 20 s, 1 min, 2 min, 10 min, 20 min,
// 1 h, 2 h, 6 h, 12 h, 1 d, then doubling) that keeps the run within
// kMaxAutoSlices slices; each width is a multiple of the one before, so a
// change merges whole slices, and the result is the same as if the final
// width had been used from the start. A run then has 50 to 250 slices once
// it lasts longer than 0.5 s.
//
// Memory: one 16-byte cell per slice from the first to the last slice in
// which each value had traffic, so at most slices x values cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

struct SliceCounts {
    uint64_t packets = 0, bytes = 0;
};

class TimeSlices {
public:
    static constexpr size_t kMaxAutoSlices = 250;

    // `width_ns` 0: chosen from the flows' span, as above.
    explicit TimeSlices(uint64_t width_ns = 0);

    // One flow under `value` (any text; the callers use the --stats value
    // texts). `last_ns` before `first_ns` counts as `first_ns`.
    void add(const std::string &value, uint64_t first_ns, uint64_t last_ns, uint64_t packets, uint64_t bytes);

    uint64_t width_ns() const { return width_ns_; }
    bool automatic() const { return automatic_; }
    bool empty() const { return series_.empty(); }
    // The slices from the first with traffic to the last; slice i starts at
    // (first_slice() + i) * width_ns().
    uint64_t first_slice() const { return lo_; }
    size_t slice_count() const { return series_.empty() ? 0 : size_t(hi_ - lo_ + 1); }
    size_t value_count() const { return series_.size(); }

    // The counts of `value` in every slice (slice_count() of them, zeros
    // where it had none); all zeros for a value never added.
    std::vector<SliceCounts> series(const std::string &value) const;
    // The cells and key texts held, in bytes (the hash table's own nodes
    // not counted).
    size_t memory_bytes() const;

private:
    struct Series {
        uint64_t start = 0;  // absolute slice of cells[0]
        std::vector<SliceCounts> cells;
    };
    void widen_for(uint64_t first_slice, uint64_t last_slice_ns);
    void rescale(uint64_t factor);
    static void spread(Series &s, uint64_t width, uint64_t first, uint64_t last, uint64_t packets, uint64_t bytes);

    uint64_t width_ns_;
    bool automatic_;
    size_t rung_ = 0;  // the ladder's rung, when automatic
    uint64_t lo_ = 0, hi_ = 0;
    std::unordered_map<std::string, Series> series_;
};

// The ladder's widths in nanoseconds from `rung` 0 up (see above).
uint64_t auto_slice_width(size_t rung);

}  // namespace host
