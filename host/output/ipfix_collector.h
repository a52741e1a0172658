// The IPFIX collector: parsing its address and sending each message as one
// UDP datagram to it, with the refusals that come back counted.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include "host/services/field_registry.h"
#include "host/output/ipfix_exporter.h"

namespace host::ipfix {

// A collector address: "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT".
struct Collector {
    sockaddr_storage address{};
    socklen_t address_length = 0;
    std::string text;  // as the user wrote it
};

// Parses and resolves a collector address; false with a message in `error`.
// Numeric addresses never cause a lookup; a host name is resolved once here.
bool parse_collector(const std::string &text, Collector &collector, std::string &error);

// The flows as IPFIX over UDP to a collector: an Exporter whose messages
// go out as datagrams on a socket connected to the collector. Connected, so
// that an ICMP port unreachable from the collector's host (nothing listens:
// the collector is down or restarting) comes back. The kernel reports it on
// a later send (ECONNREFUSED) and drops that call's datagram, which is
// therefore sent again at once: a refusal loses the message refused, not
// the next one too. Each refusal is counted and makes add/flush return
// false (error() says so); the run goes on (may_recover), as the collector
// may come back, and every template is announced again for it.
//
// What this cannot see: a collector that is reachable but drops datagrams
// (a full receive buffer), a datagram lost on the way, and a refusal that
// never comes back (ICMP filtered or rate-limited by the collector's host).
class UdpExporter : public Exporter {
public:
    // Takes `fd`, a UDP socket connected to the collector.
    UdpExporter(Collector collector, int fd, const FieldRegistry *registry, uint64_t mac_offset,
                Options options);
    ~UdpExporter() override;

    bool add(const void *record, uint64_t key) override;
    bool flush() override;
    // Flushes, then waits up to kLastRefusalWaitMs for a refusal of the
    // last message (on a loopback or a LAN it is back by then).
    bool finish() override;
    std::string error() const override { return error_; }
    bool may_recover() const override { return true; }

    // Messages the collector's host refused (reported by a later send or
    // at finish); their flows are counted in records_sent() but are lost.
    uint64_t messages_refused() const { return refused_; }
    const std::string &collector() const { return collector_.text; }

    static constexpr int kLastRefusalWaitMs = 100;

private:
    bool send(const uint8_t *data, size_t size, std::string &why);
    bool checked(bool ok);

    Collector collector_;
    int fd_;
    uint64_t refused_ = 0, refused_reported_ = 0;
    std::string error_;
};

// parse_collector, a UDP socket connected to it, and the exporter: null
// with a message in `error`, before anything is sent, when the address is
// bad or no socket can be opened and connected.
std::unique_ptr<UdpExporter> open_udp_exporter(const std::string &collector,
                                               const FieldRegistry *registry, uint64_t mac_offset,
                                               Options options, std::string &error);

}  // namespace host::ipfix
