// Capture files that libpcap opens but a reader must not take as they stand,
// for the tests of both libpcap readers (the capture input plug-in and the
// tunnel input's file source): foreign link types, which are refused at
// open, and damaged files or files beyond libpcap, which are read as far as
// libpcap reads them and reported in its words. The test binaries are hosts
// whose parser reads Linux cooked frames too.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/packet_builder.h"

namespace bad_captures {

using pb::operator+;

struct BadCapture {
    const char *name;
    // Foreign link type: how the refusal names it ("RAW (Raw IP)"); null
    // for a damaged Ethernet file.
    const char *link;
    uint64_t packets_before;  // damaged: the good packets before the damage
};

// What the refusal says is read instead, by a host that parses cooked frames.
inline constexpr const char *kLinkTypesRead = "EN10MB (Ethernet), LINUX_SLL and LINUX_SLL2 (Linux cooked)";

inline const std::vector<BadCapture> &cases() {
    static const std::vector<BadCapture> all = {
        // Read as Ethernet, the IPv4 header would be MAC addresses and the
        // start of its source address the EtherType.
        {"raw IP", "RAW (Raw IP)", 0},
        // A 24-byte 802.11 data header and an LLC/SNAP header before IPv4.
        {"802.11", "IEEE802_11 (802.11)", 0},
        {"cut inside the last record", nullptr, 2},
        // A captured length past libpcap's limit between good records: what
        // follows it is never taken for records.
        {"oversized record", nullptr, 2},
        // What mergecap writes by default from two captures of different
        // snapshot lengths: one interface each, then the packets. libpcap
        // reads no packet of it; the file is whole, only beyond libpcap.
        {"pcapng, interfaces of two snapshot lengths", nullptr, 0},
        // A fraction of a second that is a second or more would stamp the
        // packet in a later second; libpcap hands the first on as it is and
        // the second back negative. The card's reader ends a channel on both.
        {"microsecond field of 2000000", nullptr, 2},
        {"microsecond field of 2^31 or more", nullptr, 2},
    };
    return all;
}

inline pb::Bytes udp_packet(uint16_t port) {
    return pb::ipv4(pb::ip4("10.0.0.1"), pb::ip4("10.0.0.2"), 17, pb::udp(port, 53, pb::filler(12)));
}
inline pb::Bytes udp_frame(uint16_t port) { return pb::eth(0x0800) + udp_packet(port); }

// pcapng blocks (big-endian, which the section header's byte-order magic
// announces), written by hand: libpcap writes no pcapng.
inline pb::Bytes pcapng_block(uint32_t type, const pb::Bytes &body) {
    const uint32_t length = uint32_t(12 + body.size());
    return pb::be32(type) + pb::be32(length) + body + pb::be32(length);
}
inline pb::Bytes pcapng_section() {
    return pcapng_block(0x0A0D0D0A, pb::be32(0x1A2B3C4D) + pb::be16(1) + pb::be16(0) + pb::Bytes(8, 0xFF));
}
inline pb::Bytes pcapng_interface(uint32_t snapshot_length) {
    return pcapng_block(1, pb::be16(1 /* Ethernet */) + pb::be16(0) + pb::be32(snapshot_length));
}
inline pb::Bytes pcapng_packet(uint32_t interface, const pb::Bytes &frame) {
    pb::Bytes data = frame + pb::zeros((4 - frame.size() % 4) % 4);
    return pcapng_block(6, pb::be32(interface) + pb::be32(0) + pb::be32(1000000) +
                               pb::be32(uint32_t(frame.size())) + pb::be32(uint32_t(frame.size())) + data);
}

inline bool write(const BadCapture &c, const std::string &path) {
    const std::string name = c.name;
    if (name == "pcapng, interfaces of two snapshot lengths") {
        const pb::Bytes file = pcapng_section() + pcapng_interface(65535) + pcapng_interface(262144) +
                               pcapng_packet(0, udp_frame(1)) + pcapng_packet(1, udp_frame(2));
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
        return std::fclose(f) == 0 && written;
    }
    if (name == "raw IP") return pb::write_pcap(path, {{udp_packet(1), 1, 0}}, false, 65535, DLT_RAW);
    if (name == "802.11") {
        const pb::Bytes wifi = pb::Bytes{0x08, 0x01} + pb::zeros(22) + pb::Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0};
        return pb::write_pcap(path, {{wifi + udp_packet(1), 1, 0}}, false, 65535, DLT_IEEE802_11);
    }
    std::vector<pb::Packet> packets;
    for (uint16_t i = 0; i < 4; ++i) packets.push_back({udp_frame(uint16_t(1000 + i)), 10u + i, 0});
    if (name == "cut inside the last record") {
        packets.resize(3);
        if (!pb::write_pcap(path, packets)) return false;
        std::error_code ec;
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10, ec);
        return !ec;
    }
    if (name == "microsecond field of 2000000") packets[2].ts_frac = 2000000;
    if (name == "microsecond field of 2^31 or more") packets[2].ts_frac = 0xF1000000;
    if (name.rfind("microsecond field", 0) == 0) return pb::write_pcap(path, packets);
    return pb::write_pcap(path, packets) && pb::set_record_length(path, 2, 0x00FFFFFF);
}

// libpcap's own reason for the damage and the packets it reads before it:
// what the readers must pass on. A fraction of a second out of range, which
// libpcap does not check, is the readers' own reason.
struct Damage {
    uint64_t packets = 0;
    std::string reason;
    // How the readers say it: libpcap's error in libpcap's words, their own
    // check as damage.
    std::string said() const {
        return (reason == "time stamp fraction out of range" ? "capture file damaged after "
                                                               : "libpcap stopped after ") +
               std::to_string(packets) + " packets: " + reason;
    }
};
inline Damage read_to_damage(const std::string &path) {
    Damage d;
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(path.c_str(), errbuf);
    if (p == nullptr) return d;
    pcap_pkthdr *header;
    const u_char *data;
    int result;
    while ((result = pcap_next_ex(p, &header, &data)) == 1) {
        if (header->ts.tv_usec < 0 || header->ts.tv_usec >= 1000000) {
            d.reason = "time stamp fraction out of range";
            break;
        }
        ++d.packets;
    }
    if (result == PCAP_ERROR) d.reason = pcap_geterr(p);
    pcap_close(p);
    return d;
}

}  // namespace bad_captures
