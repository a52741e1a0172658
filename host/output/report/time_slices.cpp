#include "host/output/report/time_slices.h"

#include <algorithm>
#include <iterator>

namespace host {

namespace {

constexpr uint64_t kMs = 1000000, kS = 1000 * kMs;
constexpr uint64_t kLadder[] = {10 * kMs, 20 * kMs, 100 * kMs, 200 * kMs, kS,         2 * kS,
                                10 * kS,  20 * kS,  60 * kS,   120 * kS,  600 * kS,   1200 * kS,
                                3600 * kS, 7200 * kS, 21600 * kS, 43200 * kS, 86400 * kS};
constexpr size_t kRungs = std::size(kLadder);

// Of `total` spread evenly over [0, span), the part before `at`: rounded
// down, so the parts of consecutive slices telescope to the total whatever
// the slices' width. 128 bits: bytes times nanoseconds overflow 64.
uint64_t part_before(uint64_t total, uint64_t at, uint64_t span) {
    return uint64_t((unsigned __int128)total * at / span);
}

}  // namespace

uint64_t auto_slice_width(size_t rung) {
    if (rung < kRungs) return kLadder[rung];
    // 180 years a slice at most, so that a slice's end stays within 64 bits.
    const size_t doublings = std::min<size_t>(rung - (kRungs - 1), 16);
    return kLadder[kRungs - 1] << doublings;
}

TimeSlices::TimeSlices(uint64_t width_ns)
    : width_ns_(width_ns ? width_ns : auto_slice_width(0)), automatic_(width_ns == 0) {}

void TimeSlices::add(const std::string &value, uint64_t first_ns, uint64_t last_ns, uint64_t packets,
                     uint64_t bytes) {
    if (last_ns < first_ns) last_ns = first_ns;
    if (automatic_) widen_for(first_ns, last_ns);
    const uint64_t kf = first_ns / width_ns_;
    const uint64_t kl = last_ns > first_ns ? (last_ns - 1) / width_ns_ : kf;
    if (series_.empty()) {
        lo_ = kf;
        hi_ = kl;
    } else {
        lo_ = std::min(lo_, kf);
        hi_ = std::max(hi_, kl);
    }
    spread(series_[value], width_ns_, first_ns, last_ns, packets, bytes);
}

// Climbs the ladder until the run's slices with this flow fit.
void TimeSlices::widen_for(uint64_t first_ns, uint64_t last_ns) {
    for (;;) {
        const uint64_t kf = first_ns / width_ns_;
        const uint64_t kl = last_ns > first_ns ? (last_ns - 1) / width_ns_ : kf;
        const uint64_t lo = series_.empty() ? kf : std::min(lo_, kf);
        const uint64_t hi = series_.empty() ? kl : std::max(hi_, kl);
        if (hi - lo < kMaxAutoSlices) return;
        const uint64_t next = auto_slice_width(rung_ + 1);
        if (next == width_ns_) return;  // the ladder's top
        rescale(next / width_ns_);
        ++rung_;
    }
}

void TimeSlices::rescale(uint64_t factor) {
    for (auto &[value, s] : series_) {
        if (s.cells.empty()) continue;
        const uint64_t start = s.start / factor;
        const uint64_t end = (s.start + s.cells.size() - 1) / factor;
        std::vector<SliceCounts> cells(size_t(end - start + 1));
        for (size_t i = 0; i < s.cells.size(); ++i) {
            SliceCounts &c = cells[size_t((s.start + i) / factor - start)];
            c.packets += s.cells[i].packets;
            c.bytes += s.cells[i].bytes;
        }
        s.start = start;
        s.cells = std::move(cells);
    }
    lo_ /= factor;
    hi_ /= factor;
    width_ns_ *= factor;
}

void TimeSlices::spread(Series &s, uint64_t width, uint64_t first, uint64_t last, uint64_t packets,
                        uint64_t bytes) {
    const uint64_t kf = first / width;
    const uint64_t kl = last > first ? (last - 1) / width : kf;
    if (s.cells.empty()) {
        s.start = kf;
        s.cells.resize(size_t(kl - kf + 1));
    } else {
        if (kf < s.start) {
            s.cells.insert(s.cells.begin(), size_t(s.start - kf), SliceCounts{});
            s.start = kf;
        }
        if (kl >= s.start + s.cells.size()) s.cells.resize(size_t(kl - s.start + 1));
    }
    if (last == first) {
        s.cells[size_t(kf - s.start)].packets += packets;
        s.cells[size_t(kf - s.start)].bytes += bytes;
        return;
    }
    const uint64_t span = last - first;
    uint64_t packets_before = 0, bytes_before = 0;
    for (uint64_t k = kf; k <= kl; ++k) {
        // The slice's end within the flow (the ladder's cap keeps it in 64 bits).
        const uint64_t end = std::min(k * width + width, last);
        const uint64_t p = part_before(packets, end - first, span);
        const uint64_t b = part_before(bytes, end - first, span);
        SliceCounts &c = s.cells[size_t(k - s.start)];
        c.packets += p - packets_before;
        c.bytes += b - bytes_before;
        packets_before = p;
        bytes_before = b;
    }
}

std::vector<SliceCounts> TimeSlices::series(const std::string &value) const {
    std::vector<SliceCounts> out(slice_count());
    auto it = series_.find(value);
    if (it == series_.end()) return out;
    const Series &s = it->second;
    for (size_t i = 0; i < s.cells.size(); ++i) out[size_t(s.start + i - lo_)] = s.cells[i];
    return out;
}

size_t TimeSlices::memory_bytes() const {
    size_t n = 0;
    for (const auto &[value, s] : series_) n += s.cells.capacity() * sizeof(SliceCounts) + value.capacity();
    return n;
}

}  // namespace host
