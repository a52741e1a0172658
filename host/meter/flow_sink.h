// Where exported flows go: the printer, the IPFIX exporter, and whatever
// output comes next. The flow meter hands every exported flow to each of
// its sinks in the same order; a sink is given what it needs (the field
// registry, the MAC area's offset) when it is made, never through a global.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class FlowSink {
public:
    virtual ~FlowSink() = default;

    // One exported flow: a host FlowRecord and its flow key, valid only for
    // the call. A sink may buffer; false when it failed (see error()).
    virtual bool add(const void *record, uint64_t key) = 0;
    // The flows handed over so far should leave now: the meter calls it
    // after a sweep and when the input is idle.
    virtual bool flush() = 0;
    // The end of the run: write out whatever is still held.
    virtual bool finish() = 0;
    // What failed, once a call returned false.
    virtual std::string error() const = 0;
    // Whether a later call may succeed after one failed: a collector that
    // refused a datagram may take the next. A file or a pipe whose write
    // failed will not, and a stream cut inside a flow cannot be read on,
    // so by default a failure ends the run (host/meter/flow_meter.h).
    virtual bool may_recover() const { return false; }
};

}  // namespace host
