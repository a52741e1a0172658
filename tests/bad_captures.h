// Capture files that libpcap opens but a reader must not take as they stand,
// for the tests of both libpcap readers (the capture input plug-in and the
// tunnel input's file source): foreign link types, which are refused at
// open, and damaged files, which are read up to the damage and reported.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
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

inline const std::vector<BadCapture> &cases() {
    static const std::vector<BadCapture> all = {
        // Read as Ethernet, the IPv4 header would be MAC addresses and the
        // start of its source address the EtherType.
        {"raw IP", "RAW (Raw IP)", 0},
        // A 16-byte cooked header before the IPv4 packet, as `any` delivers.
        {"Linux cooked", "LINUX_SLL (Linux cooked v1)", 0},
        {"cut inside the last record", nullptr, 2},
        // A captured length past libpcap's limit between good records: what
        // follows it is never taken for records.
        {"oversized record", nullptr, 2},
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

inline bool write(const BadCapture &c, const std::string &path) {
    const std::string name = c.name;
    if (name == "raw IP") return pb::write_pcap(path, {{udp_packet(1), 1, 0}}, false, 65535, DLT_RAW);
    if (name == "Linux cooked") {
        // Packet type 0 (to us), ARPHRD_ETHER, 6-byte address, protocol IPv4.
        pb::Bytes sll = pb::be16(0) + pb::be16(1) + pb::be16(6) + pb::Bytes(pb::kSrcMac.begin(), pb::kSrcMac.end()) +
                        pb::zeros(2) + pb::be16(0x0800);
        return pb::write_pcap(path, {{sll + udp_packet(1), 1, 0}}, false, 65535, DLT_LINUX_SLL);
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
