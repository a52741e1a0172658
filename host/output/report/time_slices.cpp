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

// Of `total` spread evenly over a span, the parts before the ends of
// consecutive slices: the first by a 128-bit division (bytes times
// nanoseconds overflow 64 bits), each next one by adding the part of one
// slice's width, quotient and remainder apart, so that a slice costs no
// division. Rounded down, so the parts of consecutive slices telescope to
// the total whatever the slices' width. Exact while `offset` and `width`
// are at most `span`: the parts then stay within the total.
class PartBefore {
public:
    PartBefore(uint64_t total, uint64_t offset, uint64_t width, uint64_t span) : span_(span) {
        const unsigned __int128 a = (unsigned __int128)total * offset, b = (unsigned __int128)total * width;
        part_ = uint64_t(a / span);
        rest_ = uint64_t(a % span);
        step_ = uint64_t(b / span);
        step_rest_ = uint64_t(b % span);
    }
    uint64_t part() const { return part_; }
    void next() {
        part_ += step_;
        rest_ += step_rest_;
        if (rest_ >= span_) {
            rest_ -= span_;
            ++part_;
        }
    }

private:
    uint64_t span_, part_, rest_, step_, step_rest_;
};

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
    if (kf == kl) {
        s.cells[size_t(kf - s.start)].packets += packets;
        s.cells[size_t(kf - s.start)].bytes += bytes;
        return;
    }
    // Every slice but the last ends at (k + 1) * width, within the flow;
    // the last ends at `last` and takes what is left. Past two slices the
    // span is longer than a slice, as PartBefore needs.
    const uint64_t span = last - first, first_end = (kf + 1) * width - first;
    PartBefore p(packets, first_end, width, span), b(bytes, first_end, width, span);
    uint64_t packets_before = 0, bytes_before = 0;
    for (uint64_t k = kf; k < kl; ++k, p.next(), b.next()) {
        SliceCounts &c = s.cells[size_t(k - s.start)];
        c.packets += p.part() - packets_before;
        c.bytes += b.part() - bytes_before;
        packets_before = p.part();
        bytes_before = b.part();
    }
    SliceCounts &c = s.cells[size_t(kl - s.start)];
    c.packets += packets - packets_before;
    c.bytes += bytes - bytes_before;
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
