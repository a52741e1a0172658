// The IPFIX collector: its address as the user writes it, and the
// connected UDP socket the messages go out on.
#include "host/output/ipfix_collector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::ipfix {

bool parse_collector(const std::string &text, Collector &collector, std::string &error) {
    // Returns false itself, so that each check below can set the message and leave in one
    // statement.
    auto fail = [&](const std::string &why) {
        error = "ipfix: bad collector address '" + text + "': " + why;
        return false;
    };
    std::string host = text, port_text;
    bool bracketed = false;
    if (text.empty()) return fail("empty (expected HOST:PORT or [IPV6]:PORT)");
    if (text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return fail("missing ']'");
        // For "[::1]:4739" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the rest is ":4739".
        host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return fail("expected ':PORT' after ']'");
            port_text = rest.substr(1);
            if (port_text.empty()) return fail("empty port");
        }
        // Remembered because brackets promise an IPv6 address: an IPv4 address or a name inside
        // them is refused further down.
        bracketed = true;
    } else {
        size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            // Two or more colons: a bare IPv6 address, which cannot carry a port.
            in6_addr probe;
            // The probe only validates. host still holds the whole text, which is parsed again
            // below, and the port stays the default.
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
        // At most five digits get through, so stoul can neither throw nor overflow; a value such
        // as 70000 is left to the range check.
        if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
            return fail("port '" + port_text + "' is not a number");
        port = std::stoul(port_text);
        if (port < 1 || port > 65535) return fail("port " + port_text + " out of range 1-65535");
    }

    // Up to here a failure leaves the caller's collector untouched. From here on it is reset, so
    // address bytes from an earlier use cannot remain.
    collector = Collector{};
    collector.text = text;
    in_addr a4;
    in6_addr a6;
    // Numeric forms are tried before any lookup. The length stored is that of the family's own
    // structure, not of sockaddr_storage, and is what connect() is given.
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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    // No service is passed, so the addresses found carry no port; it is filled in after the copy,
    // at the place the family calls for. Of several addresses the first is taken.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        return fail("cannot resolve '" + host + "': " + gai_strerror(rc));
    // Copied out before freeaddrinfo releases the list. sockaddr_storage has room for either
    // family.
    std::memcpy(&collector.address, found->ai_addr, found->ai_addrlen);
    collector.address_length = socklen_t(found->ai_addrlen);
    freeaddrinfo(found);
    if (collector.address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(&collector.address)->sin_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in6 *>(&collector.address)->sin6_port = htons(uint16_t(port));
    return true;
}

// The base class is built before collector_ and fd_ are set, so the callback it receives can be
// used only once this constructor is done.
UdpExporter::UdpExporter(Collector collector, int fd, const FieldRegistry *registry,
                         uint64_t mac_offset, Options options)
    : Exporter(registry, mac_offset, std::move(options),
               [this](const uint8_t *data, size_t size, std::string &why) {
                   return send(data, size, why);
               }),
      collector_(std::move(collector)),
      fd_(fd) {}

// The socket closes before the base class is destroyed, so anything still waiting to go out needs
// flush() or finish() first.
UdpExporter::~UdpExporter() { close(fd_); }

bool UdpExporter::send(const uint8_t *data, size_t size, std::string &why) {
    ssize_t n = ::send(fd_, data, size, 0);
    if (n < 0 && errno == ECONNREFUSED) {
        // An earlier message was refused; this one was not sent.
        ++refused_;
        announce_templates_again();
        // The same bytes are tried once more and no further; if that fails too, its errno becomes
        // the reason.
        n = ::send(fd_, data, size, 0);
    }
    if (n == ssize_t(size)) return true;
    why = n < 0 ? std::strerror(errno) : "short send";
    return false;
}

// False when the call failed or a refusal came back since the last report.
bool UdpExporter::checked(bool ok) {
    // A failed call takes precedence over a refusal. refused_reported_ is not moved here, so the
    // refusal is still reported by the next call that succeeds.
    if (!ok) {
        error_ = Exporter::error();
        return false;
    }
    // Refusals since the last report are told once, together: with 3 counted and 1 reported, this
    // call returns false and the next returns true unless another arrives.
    if (refused_ == refused_reported_) return true;
    refused_reported_ = refused_;
    error_ = "ipfix: no collector listens at " + collector_.text +
             " (ICMP port unreachable): a message was refused";
    return false;
}

bool UdpExporter::add(const void *record, uint64_t key) {
    // The base call runs first and may send, so a refusal met on the way is already counted when
    // checked() compares the counters.
    return checked(Exporter::add(record, key));
}

bool UdpExporter::flush() { return checked(Exporter::flush()); }

bool UdpExporter::finish() {
    // The result is kept rather than returned at once, so that the wait for a late refusal happens
    // even after a failed flush.
    const bool flushed = Exporter::flush();
    if (messages_sent() > 0) {
        // A poll with no events asked for still returns a pending socket error.
        pollfd p{fd_, 0, 0};
        // Returns as soon as an error is pending, so the full wait is spent only when none comes
        // back.
        if (poll(&p, 1, kLastRefusalWaitMs) == 1 && (p.revents & POLLERR)) {
            int pending = 0;
            socklen_t length = sizeof pending;
            // Reading SO_ERROR also clears it, so the same refusal is not met again by a later
            // send.
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 &&
                pending == ECONNREFUSED)
                ++refused_;
        }
    }
    return checked(flushed);
}

std::unique_ptr<UdpExporter> open_udp_exporter(const std::string &collector_text,
                                               const FieldRegistry *registry, uint64_t mac_offset,
                                               Options options, std::string &error) {
    Collector collector;
    if (!parse_collector(collector_text, collector, error)) return nullptr;
    int fd = socket(collector.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "ipfix: cannot open a UDP socket for '" + collector.text + "': " +
                std::strerror(errno);
        return nullptr;
    }
    // Connecting a UDP socket sends nothing: it fixes the peer for send() and lets the kernel hand
    // ICMP errors back to this socket.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&collector.address),
                collector.address_length) != 0) {
        // The message is built before close(), which may change errno.
        error = "ipfix: cannot reach the collector '" + collector.text + "': " +
                std::strerror(errno);
        close(fd);
        return nullptr;
    }
    // From here the exporter owns fd and closes it in its destructor; on the failure path above it
    // is closed by hand.
    return std::make_unique<UdpExporter>(std::move(collector), fd, registry, mac_offset,
                                         std::move(options));
}

}  // namespace host::ipfix
