// The IPFIX collector: its address as the user writes it, and the UDP
// socket the messages go out on.
#include "host/ipfix_collector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::ipfix {

// Splits the text first, then tries numeric addresses, and asks the resolver last. "[::1]:4739"
// becomes host "::1" and port "4739". The collector is untouched while the syntax is being
// checked, but a failure after that leaves it reset, with only its text set.
bool parse_collector(const std::string &text, Collector &collector, std::string &error) {
    auto fail = [&](const std::string &why) {
        error = "ipfix: bad collector address '" + text + "': " + why;
        return false;
    };
    // The whole text is the host until a port is split off, which is already right for a plain
    // name and a bare IPv6 address.
    std::string host = text, port_text;
    bool bracketed = false;
    if (text.empty()) return fail("empty (expected HOST:PORT or [IPV6]:PORT)");
    if (text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return fail("missing ']'");
        // The bracket's index less one is the length between the brackets: in "[::1]" it is at 4,
        // leaving three characters.
        host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return fail("expected ':PORT' after ']'");
            port_text = rest.substr(1);
            if (port_text.empty()) return fail("empty port");
        }
        bracketed = true;
    } else {
        size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            // Two or more colons: a bare IPv6 address, which cannot carry a port.
            in6_addr probe;
            // Only the verdict counts here; the address is parsed again below. "::1:4739" passes
            // as one IPv6 address and so gets the default port.
            if (inet_pton(AF_INET6, text.c_str(), &probe) != 1)
                return fail("not an IPv6 address (write an IPv6 collector as [ADDRESS]:PORT)");
        } else if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port_text = text.substr(colon + 1);
            if (port_text.empty()) return fail("empty port");
        }
    }
    if (host.empty()) return fail("empty host");

    unsigned long port = kDefaultPort;
    if (!port_text.empty()) {
        // At most five digits reach std::stoul, so it cannot overflow; 99999 is left to the range
        // test.
        if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
            return fail("port '" + port_text + "' is not a number");
        port = std::stoul(port_text);
        if (port < 1 || port > 65535) return fail("port " + port_text + " out of range 1-65535");
    }

    // Clears the whole address, so fields not set below, such as the IPv6 scope, are zero.
    collector = Collector{};
    collector.text = text;
    in_addr a4;
    in6_addr a6;
    if (!bracketed && inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        auto *sa = reinterpret_cast<sockaddr_in *>(&collector.address);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(uint16_t(port));
        sa->sin_addr = a4;
        collector.address_length = sizeof *sa;
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        auto *sa = reinterpret_cast<sockaddr_in6 *>(&collector.address);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(uint16_t(port));
        sa->sin6_addr = a6;
        collector.address_length = sizeof *sa;
        return true;
    }
    if (bracketed) return fail("'" + host + "' is not an IPv6 address");
    // Digits and dots only is a mistyped IPv4 address, not a name to look up.
    if (host.find_first_not_of("0123456789.") == std::string::npos)
        return fail("'" + host + "' is not an IPv4 address");
    // Either address family will do, and asking for datagram sockets avoids a repeat of each
    // address per socket type.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        return fail("cannot resolve '" + host + "': " + gai_strerror(rc));
    // The result list owns this address, so it is copied before the list is freed. Only the first
    // address found is used.
    std::memcpy(&collector.address, found->ai_addr, found->ai_addrlen);
    collector.address_length = socklen_t(found->ai_addrlen);
    freeaddrinfo(found);
    // The lookup was given no service name, so the port still has to be filled in, at the place
    // its family keeps it.
    if (collector.address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&collector.address)->sin_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in6 *>(&collector.address)->sin6_port = htons(uint16_t(port));
    return true;
}

MessageSender open_udp_sender(const Collector &collector, std::string &error) {
    int fd = socket(collector.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "ipfix: cannot open a UDP socket for '" + collector.text + "': " +
                std::strerror(errno);
        return nullptr;
    }
    // Copies of the returned sender share this one descriptor, and the last copy to go closes it.
    auto socket_fd = std::shared_ptr<int>(new int(fd), [](int *p) {
        close(*p);
        delete p;
    });
    // Unconnected sendto: a collector that is not (yet) listening makes no
    // later send fail through a queued ICMP error, as it would on a connected socket.
    return [socket_fd, collector](const uint8_t *data, size_t size, std::string &why) {
        ssize_t n = sendto(*socket_fd, data, size, 0,
                           reinterpret_cast<const sockaddr *>(&collector.address),
                           collector.address_length);
        // The reason is written only on failure, so a caller should read it only after false.
        if (n == ssize_t(size)) return true;
        why = n < 0 ? std::strerror(errno) : "short send";
        return false;
    };
}

// Each step fills the error itself, so a null result needs no further message. The sender is
// tested before it is moved into the exporter, which then holds the socket.
std::unique_ptr<Exporter> open_udp_exporter(const std::string &collector_text,
                                            const FieldRegistry *registry, uint64_t mac_offset,
                                            Options options, std::string &error) {
    Collector collector;
    if (!parse_collector(collector_text, collector, error)) return nullptr;
    MessageSender send = open_udp_sender(collector, error);
    if (!send) return nullptr;
    return std::make_unique<Exporter>(registry, mac_offset, std::move(options), std::move(send));
}

}  // namespace host::ipfix
