// Splits capture files into single-frame seed files for the fuzz targets.
//
//   split_frames MODE OUTDIR CAPTURE...
//
// MODE picks what of each frame is written and the control byte put first:
//   frame    the whole frame                     (frame_fuzzer; control 0x01: MAC area kept)
//   proto41  the payload of IPv4 protocol 41     (proto41_fuzzer)
//   teredo   the UDP payload, ports not 5072      (teredo_fuzzer)
//   ayiya    the UDP or TCP payload on port 5072  (ayiya_fuzzer)
//   ipv6     the protocol-41 payload (trailers forbidden) and the Teredo UDP
//            payload past its origin/authentication headers (trailers allowed)
// Files are named by a hash of their content, so equal seeds collapse.
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Ip4 {
    uint8_t protocol;
    uint16_t sport, dport;
    size_t payload;      // offset of the IPv4 payload in the frame
    size_t transport;    // offset of the transport payload (UDP/TCP), or 0
};

// Ethernet, tags and label stacks to an IPv4 header; false for anything else.
bool find_ipv4(const uint8_t *f, size_t n, Ip4 &out) {
    if (n < 14) return false;
    uint16_t type = be16(f + 12);
    size_t at = 14;
    for (;;) {
        if (type == 0x8100 || type == 0x88A8 || type == 0x9100 || type == 0x9200 || type == 0x9300) {
            if (at + 4 > n) return false;
            type = be16(f + at + 2);
            at += 4;
        } else if (type == 0x8847 || type == 0x8848) {
            if (at + 4 > n) return false;
            const bool more = (f[at] & 0x7F) == 0 && f[at + 1] == 0;
            at += 4;
            if (more) continue;
            if (at >= n) return false;
            type = (f[at] >> 4) == 4 ? 0x0800 : 0;
        } else {
            break;
        }
    }
    if (type != 0x0800 || at + 20 > n) return false;
    const size_t ihl = 4u * (f[at] & 0x0F);
    if (ihl < 20 || at + ihl > n) return false;
    out.protocol = f[at + 9];
    out.payload = at + ihl;
    out.sport = out.dport = 0;
    out.transport = 0;
    if ((out.protocol == 17 && out.payload + 8 <= n) || (out.protocol == 6 && out.payload + 20 <= n)) {
        out.sport = be16(f + out.payload);
        out.dport = be16(f + out.payload + 2);
        const size_t th = out.protocol == 17 ? 8 : 4u * (f[out.payload + 12] >> 4);
        if (out.payload + th <= n) out.transport = out.payload + th;
    }
    return true;
}

uint64_t fnv(const Bytes &b) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t c : b) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

int written = 0;

void emit(const std::string &dir, uint8_t control, const uint8_t *p, size_t n) {
    Bytes b{control};
    b.insert(b.end(), p, p + n);
    char name[40];
    std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(fnv(b)));
    FILE *out = std::fopen((dir + name).c_str(), "wb");
    if (!out) return;
    std::fwrite(b.data(), 1, b.size(), out);
    std::fclose(out);
    ++written;
}

void one_frame(const std::string &mode, const std::string &dir, const uint8_t *f, size_t n) {
    if (mode == "frame") {
        emit(dir, 0x01, f, n);
        return;
    }
    Ip4 ip;
    if (!find_ipv4(f, n, ip)) return;
    const bool port5072 = ip.sport == 5072 || ip.dport == 5072;
    if (mode == "proto41" && ip.protocol == 41) {
        emit(dir, 0x00, f + ip.payload, n - ip.payload);
    } else if (mode == "teredo" && ip.protocol == 17 && !port5072 && ip.transport) {
        emit(dir, 0x00, f + ip.transport, n - ip.transport);
    } else if (mode == "ayiya" && (ip.protocol == 17 || ip.protocol == 6) && port5072 &&
               ip.transport && n - ip.transport > 48) {
        emit(dir, 0x00, f + ip.transport, n - ip.transport);
    } else if (mode == "ipv6") {
        if (ip.protocol == 41) emit(dir, 0x00, f + ip.payload, n - ip.payload);
        if (ip.protocol == 17 && !port5072 && ip.transport) {
            size_t at = ip.transport;
            while (at + 4 <= n && f[at] == 0 && f[at + 1] <= 1)
                at += f[at + 1] == 0 ? 8 : 13u + f[at + 2] + f[at + 3];
            if (at + 40 <= n && (f[at] >> 4) == 6) emit(dir, 0x01, f + at, n - at);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s frame|proto41|teredo|ayiya|ipv6 OUTDIR CAPTURE...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    for (int i = 3; i < argc; ++i) {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t *p = pcap_open_offline(argv[i], err);
        if (!p) {
            std::fprintf(stderr, "%s: %s\n", argv[i], err);
            return 1;
        }
        pcap_pkthdr *h;
        const u_char *d;
        while (pcap_next_ex(p, &h, &d) == 1) one_frame(mode, dir, d, h->caplen);
        pcap_close(p);
    }
    std::fprintf(stderr, "%d seed files written to %s\n", written, dir.c_str());
    return 0;
}
