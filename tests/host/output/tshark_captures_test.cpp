// The host's per-packet values beside tshark's on the real captures: the
// IP-layer bytes the parser records, and the IPv4 addresses and ports read
// out of Teredo, 6to4 and ISATAP addresses. Skipped when tshark is not
// installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/output/tunnel_presentation.h"
#include "host/services/flow_record.h"
#include "plugin_api/plugin_api.h"
#include "tests/tool_fixture.h"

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
std::vector<std::vector<std::string>> tshark_fields(const fs::path &file, const std::vector<std::string> &fields,
                                                   const std::string &options = "") {
    std::string command = "tshark -r '" + file.string() + "' " + options + " -T fields -E occurrence=f -E separator=/t";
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

std::string ipv4_text(std::optional<uint32_t> a) {
    if (!a) return "";
    uint32_t net = htonl(*a);
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &net, text, sizeof text);
}

// Every address of the first IPv6 header of each frame (the inner one
// behind an outer IPv4 header), decoded by the host and by tshark.
TEST(TsharkCaptures, AddressesInsideAddresses) {
    if (!have("tshark")) GTEST_SKIP() << "tshark not installed (apt-get install tshark)";
    auto files = captures();
    if (files.empty()) GTEST_SKIP() << "no captures in " << ZEMBRAT_CAPTURES;
    std::map<std::string, size_t> seen;  // what was compared, by kind
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        std::vector<std::string> fields{"frame.number"};
        for (const char *side : {"src", "dst"})
            for (const char *f : {"", "_ts_ipv4", "_tc_ipv4", "_tc_port", "_6to4_gw_ipv4", "_isatap_ipv4"})
                fields.push_back(std::string("ipv6.") + side + f);
        // Teredo off its port 3544 is found only by tshark's heuristic.
        for (const auto &row : tshark_fields(file, fields, "--enable-heuristic teredo_udp")) {
            if (row.size() < 13 || row[1].empty()) continue;
            for (size_t side = 0; side < 2; ++side) {
                const std::string *t = &row[1 + 6 * side];  // address, server, client, port, 6to4, isatap
                uint8_t a[16];
                ASSERT_EQ(inet_pton(AF_INET6, t[0].c_str(), a), 1) << t[0];
                SCOPED_TRACE("frame " + row[0] + " address " + t[0]);
                auto client = host::tunnel::teredo_client_of(a);
                EXPECT_EQ(ipv4_text(host::tunnel::teredo_server_of(a)), t[1]);
                EXPECT_EQ(client ? ipv4_text(client->address) : "", t[2]);
                EXPECT_EQ(client ? std::to_string(client->port) : "", t[3]);
                EXPECT_EQ(ipv4_text(host::tunnel::sixtofour_ipv4_of(a)), t[4]);
                EXPECT_EQ(ipv4_text(host::tunnel::isatap_ipv4_of(a)), t[5]);
                if (!t[1].empty()) ++seen["teredo"];
                if (!t[4].empty()) ++seen["6to4"];
                if (!t[5].empty()) ++seen["isatap"];
            }
        }
    }
    // The captures hold Teredo and 6to4 addresses but no ISATAP one.
    EXPECT_GT(seen["teredo"], 50u);
    EXPECT_GT(seen["6to4"], 10u);
    std::printf("compared: %zu teredo, %zu 6to4, %zu isatap addresses\n", seen["teredo"], seen["6to4"],
                seen["isatap"]);
}

}  // namespace
