#include "host/meter/flow_expiry.h"

#include <algorithm>

namespace host {

namespace {
// Enough for any timeout in slots of a second; a longer one is placed again
// once a round.
constexpr uint64_t kMaxSlots = 4096;
}  // namespace

template <WheelLinks kLinks>
BasicExpiryWheel<kLinks>::BasicExpiryWheel(uint64_t slot_ns, uint64_t horizon_ns, FlowTable *table)
    : slot_ns_(slot_ns == 0 ? 1 : slot_ns),
      heads_(size_t(std::min(horizon_ns / slot_ns_ + 2, kMaxSlots))),
      table_(table) {
    for (size_t p = 0; p < heads_.size(); ++p) heads_[p] = {Node(kHead + p), Node(kHead + p)};
}

template <WheelLinks kLinks>
void BasicExpiryWheel<kLinks>::start(uint64_t now) { base_ = search_ = now / slot_ns_; }

template <WheelLinks kLinks>
void BasicExpiryWheel<kLinks>::take_due(uint64_t now, std::vector<size_t> &out) {
    const uint64_t current = now / slot_ns_;
    if (current < base_) return;
    // A clock that jumped a whole round ahead takes every slot once.
    const uint64_t end = std::min<uint64_t>(current, base_ + heads_.size() - 1);
    for (uint64_t a = base_; a <= end; ++a) {
        const Node head = Node(kHead + position(a));
        for (Node f = heads_[head - kHead].next; f != head;) {
            out.push_back(f);
            const Ref mine = ref(f);
            f = get(mine.next);
            put(mine.prev, kNone);
            put(mine.next, kNone);
        }
        heads_[head - kHead] = {head, head};
    }
    // Now's slot stays in use: the flows placed again may land there.
    base_ = current;
    search_ = std::max(search_, base_);
}

template <WheelLinks kLinks>
size_t BasicExpiryWheel<kLinks>::earliest(uint64_t &slot) {
    const uint64_t last = base_ + heads_.size() - 1;
    for (uint64_t a = std::max(search_, base_); a <= last; ++a) {
        if (empty(position(a))) continue;
        search_ = slot = a;
        return heads_[position(a)].next;
    }
    search_ = last;
    return SIZE_MAX;
}

template class BasicExpiryWheel<WheelLinks::Own>;
template class BasicExpiryWheel<WheelLinks::InTable>;

}  // namespace host
