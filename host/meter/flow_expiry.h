// Which flows a sweep has to look at, so that a sweep costs what it exports
// rather than the size of the table: a timer wheel of flow indices.
//
// Each flow sits in the slot of a deadline (one of its timeouts, as the
// flow meter keeps it, host/flow_meter.h) as it was when the flow was
// placed. Folding a packet in only moves a deadline later, so the flow is
// not moved then: every flow whose deadline has passed at `now` is in a
// slot up to now's, and a sweep takes those slots; a flow among them that
// has had packets since is placed again, further on. A flow with steady
// traffic is so looked at about once per timeout, and nothing else is
// touched.
//
// A slot keeps its flows in the order they were placed. A flow's links are
// its two neighbours in its slot's list, as 32-bit flow indices (a table
// holds fewer than 2^31 flows): 8 bytes a flow in the wheel's own vector,
// or none when the wheel keeps them in holes of the flows' table entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/meter/flow_table.h"

namespace host {

// Where a wheel keeps its flows' links: in a vector of its own, or in the
// flows' entries of a table (kWheelPrevOffset, kWheelNextOffset), which one
// wheel per table can; such a wheel places only that table's live flows. A
// type each, so that neither pays a test of the other on each link.
enum class WheelLinks { Own, InTable };

template <WheelLinks kLinks>
class BasicExpiryWheel {
public:
    // Slots of `slot_ns` each, enough to reach `horizon_ns` ahead; a
    // deadline further out goes to the last slot and is placed again when
    // that comes round. `table`: the one whose entries hold the links (InTable).
    BasicExpiryWheel(uint64_t slot_ns, uint64_t horizon_ns, FlowTable *table = nullptr);

    // The clock of the first packet: no slot before it is ever due.
    void start(uint64_t now);
    // Places a flow that is in no slot, after the flows already in the slot
    // of `deadline`. Inline, as remove(): every new flow is placed twice and
    // every exported one taken out twice.
    void insert(size_t flow, uint64_t deadline) {
        const uint64_t slot = slot_of(deadline);
        if (slot < search_) search_ = slot;
        const Node head = Node(kHead + position(slot));
        if constexpr (kLinks == WheelLinks::Own)
            while (flow >= links_.size()) links_.emplace_back();  // a new flow's index is the next one
        Link &h = heads_[head - kHead];
        const Node last = h.prev;
        const Ref mine = ref(Node(flow));
        put(mine.prev, last);
        put(mine.next, head);
        put(ref(last).next, Node(flow));
        h.prev = Node(flow);
    }
    // Takes the flow out; nothing when it is in no slot.
    void remove(size_t flow) {
        if constexpr (kLinks == WheelLinks::Own)
            if (flow >= links_.size()) return;
        const Ref mine = ref(Node(flow));
        const Node before = get(mine.prev);
        if (before == kNone) return;
        const Node after = get(mine.next);
        put(ref(before).next, after);
        put(ref(after).prev, before);
        put(mine.prev, kNone);
        put(mine.next, kNone);
    }
    // Takes every flow out of the slots up to `now`'s (that slot included)
    // and appends them to `out`, in no particular order.
    void take_due(uint64_t now, std::vector<size_t> &out);

    // The flow placed first in the earliest slot that holds any, or SIZE_MAX
    // when the wheel is empty; it stays in its slot, whose number goes to
    // `slot`. A caller that keeps the wheel by one of its flows' times finds
    // the flow whose time is earliest (to a slot) this way: a flow whose
    // present deadline is in a later slot (slot_of) has had packets since
    // it was placed, and is placed again.
    size_t earliest(uint64_t &slot);
    // The number of the slot a flow with `deadline` would be placed in now.
    uint64_t slot_of(uint64_t deadline) const {
        const uint64_t slot = deadline / slot_ns_;
        const uint64_t last = base_ + heads_.size() - 1;
        return slot < base_ ? base_ : slot > last ? last : slot;
    }
    // Bytes held for the slots and the flows' links (none in a table's entries).
    size_t memory_bytes() const { return (heads_.size() + links_.size()) * sizeof(Link); }

private:
    // A list node: a flow index, or kHead + a slot's position for the
    // slot's own node, which holds its list in a circle.
    using Node = uint32_t;
    static constexpr Node kNone = UINT32_MAX;  // prev of a flow in no slot
    static constexpr Node kHead = Node{1} << 31;
    struct Link {
        Node prev = kNone, next = kNone;
    };
    // Where a node's two links are: in its slot's head, its flow's entry in
    // the table, or links_. Found once for every use of a node.
    struct Ref {
        unsigned char *prev, *next;
    };
    static Ref ref_of(Link &l) {
        return {reinterpret_cast<unsigned char *>(&l.prev), reinterpret_cast<unsigned char *>(&l.next)};
    }
    Ref ref(Node n) {
        if (n >= kHead) return ref_of(heads_[n - kHead]);
        if constexpr (kLinks == WheelLinks::Own) {
            return ref_of(links_[n]);
        } else {
            unsigned char *e = static_cast<unsigned char *>(table_->record(n));
            return {e + kWheelPrevOffset, e + kWheelNextOffset};
        }
    }
    static Node get(const unsigned char *p) {
        Node n;
        std::memcpy(&n, p, sizeof n);
        return n;
    }
    static void put(unsigned char *p, Node n) { std::memcpy(p, &n, sizeof n); }
    size_t position(uint64_t slot) const { return size_t(slot % heads_.size()); }
    bool empty(size_t position) const { return heads_[position].next == kHead + position; }

    uint64_t slot_ns_;
    uint64_t base_ = 0;     // number of the earliest slot in use
    uint64_t search_ = 0;   // earliest(): no slot from base_ up to this one holds a flow
    std::vector<Link> heads_;  // by slot number modulo their count
    FlowTable *table_;         // InTable: where the flows' links are
    std::vector<Link> links_;  // Own: by flow index
};

using ExpiryWheel = BasicExpiryWheel<WheelLinks::Own>;
using TableExpiryWheel = BasicExpiryWheel<WheelLinks::InTable>;

}  // namespace host
