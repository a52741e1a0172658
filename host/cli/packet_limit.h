// -c N: the run ends once N packets have been read, over every input it
// starts in turn, the way the end of a file ends it.
#pragma once

#include <cstdint>

#include "host/meter/flow_meter.h"

namespace host {

class PacketLimit {
public:
    // 0: no limit.
    explicit PacketLimit(uint64_t limit) : left_(limit), limited_(limit != 0) {}
    PacketLimit(const PacketLimit &) = delete;
    PacketLimit &operator=(const PacketLimit &) = delete;

    // What the meter reads: `input` itself without a limit (the packet path
    // stays as it is), else `input` through a count of the packets read.
    FlowInput wrap(const FlowInput &input);
    bool reached() const { return limited_ && left_ == 0; }

private:
    static uint64_t get_flow(void *self, void *record);
    FlowInput input_;
    uint64_t left_;
    bool limited_;
};

}  // namespace host
