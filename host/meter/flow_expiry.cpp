#include "host/meter/flow_expiry.h"

#include <algorithm>

namespace host {

namespace {
// Enough for any timeout in slots of a second; a longer one is placed again
// once a round.
constexpr uint64_t kMaxSlots = 4096;
}  // namespace

ExpiryWheel::ExpiryWheel(uint64_t slot_ns, uint64_t horizon_ns)
    : slot_ns_(slot_ns == 0 ? 1 : slot_ns),
      heads_(size_t(std::min(horizon_ns / slot_ns_ + 2, kMaxSlots)), kNone) {}

void ExpiryWheel::start(uint64_t now) { base_ = now / slot_ns_; }

void ExpiryWheel::insert(size_t flow, uint64_t deadline) {
    const uint64_t last = base_ + heads_.size() - 1;
    const uint64_t absolute = std::clamp(deadline / slot_ns_, base_, last);
    const size_t slot = size_t(absolute % heads_.size());
    if (flow >= links_.size()) links_.resize(flow + 1);
    links_[flow] = {kNone, heads_[slot], slot};
    if (heads_[slot] != kNone) links_[heads_[slot]].prev = flow;
    heads_[slot] = flow;
}

void ExpiryWheel::remove(size_t flow) {
    if (flow >= links_.size() || links_[flow].slot == kNone) return;
    Link &l = links_[flow];
    if (l.prev != kNone) links_[l.prev].next = l.next;
    else heads_[l.slot] = l.next;
    if (l.next != kNone) links_[l.next].prev = l.prev;
    l = Link{};
}

void ExpiryWheel::take_due(uint64_t now, std::vector<size_t> &out) {
    const uint64_t current = now / slot_ns_;
    if (current < base_) return;
    // A clock that jumped a whole round ahead takes every slot once.
    const uint64_t end = std::min<uint64_t>(current, base_ + heads_.size() - 1);
    for (uint64_t a = base_; a <= end; ++a) {
        size_t &head = heads_[size_t(a % heads_.size())];
        for (size_t f = head; f != kNone;) {
            out.push_back(f);
            size_t next = links_[f].next;
            links_[f] = Link{};
            f = next;
        }
        head = kNone;
    }
    // Now's slot stays in use: the flows placed again may land there.
    base_ = current;
}

}  // namespace host
