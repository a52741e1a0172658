// The IPFIX collector: parsing its address and sending each message as one
// UDP datagram to it.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include "host/field_registry.h"
#include "host/ipfix_exporter.h"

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

// A sender of each message as one UDP datagram to the collector.
// Empty with a message in `error` when no socket can be opened.
MessageSender open_udp_sender(const Collector &collector, std::string &error);

// parse_collector + open_udp_sender + Exporter: null with a message in
// `error` before anything is sent when the address is bad.
std::unique_ptr<Exporter> open_udp_exporter(const std::string &collector,
                                            const FieldRegistry *registry, uint64_t mac_offset,
                                            Options options, std::string &error);

}  // namespace host::ipfix
