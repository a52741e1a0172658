// The host's per-packet values beside tshark's on the real captures: the
// IP-layer bytes the parser records. Skipped when tshark is not installed.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/flow_record.h"
#include "plugin_api/plugin_api.h"
#include "tests/ipfix/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using tool_test::have;
using tool_test::run;
using tool_test::split;

std::vector<fs::path> captures() {
    std::vector<fs::path> out;
    if (!fs::is_directory(ZEMBRAT_CAPTURES)) return out;
    for (const auto &e : fs::directory_iterator(ZEMBRAT_CAPTURES))
        if (e.path().extension() == ".pcap") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Frame number (from 1) -> the record the parser filled, for the frames it took.
std::map<size_t, std::vector<uint8_t>> parsed_frames(const fs::path &file) {
    std::map<size_t, std::vector<uint8_t>> out;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *p = pcap_open_offline(file.c_str(), error);
    if (p == nullptr) return out;
    pcap_pkthdr *header;
    const u_char *data;
    for (size_t number = 1; pcap_next_ex(p, &header, &data) == 1; ++number) {
        std::vector<uint8_t> record(host::kBaseSize, 0);
        if (record_process_packet(data, header->caplen, record.data()) != 0) out[number] = record;
    }
    pcap_close(p);
    return out;
}

// tshark's fields of every frame, one vector per frame, in the order asked.
std::vector<std::vector<std::string>> tshark_fields(const fs::path &file, const std::vector<std::string> &fields) {
    std::string command = "tshark -r '" + file.string() + "' -T fields -E occurrence=f -E separator=/t";
    for (const auto &f : fields) command += " -e " + f;
    std::vector<std::vector<std::string>> out;
    for (const auto &line : split(run(command + " 2>/dev/null"), '\n')) out.push_back(split(line, '\t'));
    return out;
}

// Which IP header comes first in tshark's protocol list ("eth:ethertype:ip:udp:..."):
// that is the one the host parses.
std::string outer_ip(const std::string &protocols) {
    for (const auto &p : split(protocols, ':'))
        if (p == "ip" || p == "ipv6") return p;
    return "";
}

TEST(TsharkCaptures, OctetsAreTheOuterIpLength) {
    if (!have("tshark")) GTEST_SKIP() << "tshark not installed (apt-get install tshark)";
    auto files = captures();
    if (files.empty()) GTEST_SKIP() << "no captures in " << ZEMBRAT_CAPTURES;
    size_t compared = 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        auto records = parsed_frames(file);
        auto rows = tshark_fields(file, {"frame.number", "frame.protocols", "ip.len", "ipv6.plen"});
        ASSERT_FALSE(rows.empty());
        for (const auto &row : rows) {
            if (row.size() < 4) continue;
            auto taken = records.find(std::stoul(row[0]));
            if (taken == records.end()) continue;
            std::string ip = outer_ip(row[1]);
            ASSERT_FALSE(ip.empty()) << "frame " << row[0] << ": taken by the host, no IP for tshark";
            uint64_t expected = ip == "ip" ? std::stoull(row[2]) : 40 + std::stoull(row[3]);
            EXPECT_EQ(host::record_field<uint64_t>(taken->second.data(), host::kOctetsOffset), expected)
                << "frame " << row[0];
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000u);
}

}  // namespace
