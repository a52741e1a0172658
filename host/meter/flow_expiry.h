// Which flows a sweep has to look at, so that a sweep costs what it exports
// rather than the size of the table: a timer wheel of flow indices.
//
// Each flow sits in the slot of its deadline (the latest clock at which it
// is not yet over, FlowTimeouts::deadline) as it was when the flow was
// placed. Folding a packet in only moves a deadline later, so the flow is
// not moved then: every flow that is over at `now` is in a slot up to now's,
// and a sweep takes those slots; a flow among them that has had packets
// since is placed again, further on. A flow with steady traffic is so looked
// at about once per inactive timeout, and nothing else is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class ExpiryWheel {
public:
    // Slots of `slot_ns` each, enough to reach `horizon_ns` ahead; a
    // deadline further out goes to the last slot and is placed again when
    // that comes round.
    ExpiryWheel(uint64_t slot_ns, uint64_t horizon_ns);

    // The clock of the first packet: no slot before it is ever due.
    void start(uint64_t now);
    void insert(size_t flow, uint64_t deadline);
    // Takes the flow out; nothing when it is in no slot.
    void remove(size_t flow);
    // Takes every flow out of the slots up to `now`'s (that slot included)
    // and appends them to `out`, in no particular order.
    void take_due(uint64_t now, std::vector<size_t> &out);

private:
    static constexpr size_t kNone = SIZE_MAX;
    struct Link {
        size_t prev = kNone, next = kNone;
        size_t slot = kNone;  // kNone: in no slot
    };
    uint64_t slot_ns_;
    uint64_t base_ = 0;                 // absolute number of the earliest slot in use
    std::vector<size_t> heads_;         // by absolute slot number modulo the size
    std::vector<Link> links_;           // by flow index
};

}  // namespace host
