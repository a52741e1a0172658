// The command-line host with the tunnel plug-in over real captures: the
// tunnels found, by type, Teredo header and inner addresses, against what the
// captures are documented to hold (captures/PROVENANCE.md beside the
// repository). Differences from that document's dissector counts are
// explained at each case. Then the PPPoE captures through both libpcap
// plug-ins, and the demo as Linux cooked captures.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/packet_builder.h"

namespace {

using Row = std::map<std::string, std::string>;

struct HostRun {
    int status = -1;
    std::vector<Row> flows;
    std::string summary;  // "packets read: ..., not taken: ..."
};

std::vector<std::string> split_csv(const std::string &line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) out.push_back(cell);
    if (!line.empty() && line.back() == ',') out.push_back("");
    return out;
}

// The plug-ins and the parameter that names a capture file for each.
struct Input {
    const char *plugin;
    const char *file_key;
};
const Input kTunnelInput{ZEMBRAT_IP6TUN, "pcap_file="};
const Input kCaptureInput{ZEMBRAT_CAPTURE, "file="};

// With csv the host writes its count line to stderr: kept in a file of its
// own so that it cannot land inside a flow line.
HostRun run_host(const std::string &capture, const std::string &extra = "--no-process",
                 const Input &input = kTunnelInput) {
    const std::string errors =
        (std::filesystem::temp_directory_path() / ("ip6tun-e2e-" + std::to_string(getpid()))).string();
    const std::string command = std::string("'") + ZEMBRAT_HOST + "' --input '" + input.plugin +
                                "' --input-params '" + input.file_key + capture +
                                "' --no-eof-wait --format csv " + extra + " 2>'" + errors + "'";
    HostRun run;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::vector<std::string> header;
    char buffer[4096];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        if (line.back() != '\n') continue;
        line.pop_back();
        if (line.rfind("time_first,", 0) == 0) {
            header = split_csv(line);
        } else if (!header.empty()) {
            std::vector<std::string> cells = split_csv(line);
            Row row;
            for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
            run.flows.push_back(row);
        }
        line.clear();
    }
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errors);
    while (std::getline(err, line))
        if (line.rfind("packets read:", 0) == 0) run.summary = line;
    std::filesystem::remove(errors);
    return run;
}

std::string captures_dir() { return ZEMBRAT_CAPTURES; }

using Pair = std::tuple<std::string, std::string, std::string>;  // type, inner source, destination

struct Capture {
    const char *file;
    const char *summary;                        // the host's count line
    std::map<std::string, int> packets_by_type; // TUN_TYPE ("" none) -> packets
    std::map<std::string, int> packets_by_headers;  // TUN_TEREDO_HDRS (present) -> packets
    std::set<Pair> some_pairs;                  // tunnelled inner address pairs that must be there
};

const std::vector<Capture> &captures() {
    static const std::vector<Capture> table = {
        // 29 Teredo frames: origin indication 2, authentication 2, both in 1; 49 plain IPv4.
        {"zeek-Teredo.pcap", "packets read: 78, flows: 22, in flows: 78, not taken: 0 (not read as IPv4 or IPv6)",
         {{"1", 29}, {"", 49}},
         {{"1", 1}, {"2", 1}, {"3", 1}},
         {{"1", "2001:0:4137:9e50:8000:f12a:b9c8:2815", "2001:4860:0:2001::68"},
          {"1", "fe80::8000:ffff:ffff:fffd", "ff02::2"}}},
        // The dissector decodes 27; we take 26: frames 3 and 6 (bubbles followed by four
        // bytes that are no trailer) are refused by both, and so is frame 5, the same
        // bubble behind an origin indication, which leaves the header bit alone.
        {"zeek-teredo_bubble_with_payload.pcap",
         "packets read: 29, flows: 8, in flows: 29, not taken: 0 (not read as IPv4 or IPv6)",
         {{"1", 26}, {"", 3}},
         {{"1", 1}, {"2", 1}, {"3", 1}},
         {{"1", "2001:4860:0:2001::68", "2001:0:4137:9e50:8000:f12a:b9c8:2815"}}},
        // Outer IPv6: never searched for tunnels.
        {"zeek-teredo-udp-in-udp.pcap", "packets read: 1, flows: 1, in flows: 1, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 1}}, {}, {}},
        // DNS only: port 53 and no 2001 address, not Teredo.
        {"zeek-false-teredo.pcap", "packets read: 18, flows: 16, in flows: 18, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 18}}, {}, {}},
        // 32 AYIYA frames with IPv6 inside; the 3 heartbeats (next header 59) are not AYIYA.
        {"zeek-ayiya3.pcap", "packets read: 35, flows: 10, in flows: 35, not taken: 0 (not read as IPv4 or IPv6)",
         {{"8", 32}, {"", 3}}, {},
         {{"8", "2001:4978:f:4c::2", "2001:4860:b002::68"},
          {"8", "fe80::216:cbff:fe9a:4cb9", "ff02::2:f901:d225"}}},
        // A 256-byte identity (length nibble 8).
        {"zeek-ayiya-large-identity.pcap", "packets read: 1, flows: 1, in flows: 1, not taken: 0 (not read as IPv4 or IPv6)",
         {{"8", 1}}, {}, {{"8", "fd00::1", "fd00::2"}}},
        {"zeek-6in4.pcap", "packets read: 1, flows: 1, in flows: 1, not taken: 0 (not read as IPv4 or IPv6)", {{"16", 1}}, {},
         {{"16", "dead::beef", "cafe::babe"}}},
        {"zeek-ping6-in-ipv4.pcap", "packets read: 10, flows: 2, in flows: 10, not taken: 0 (not read as IPv4 or IPv6)",
         {{"16", 10}}, {},
         {{"16", "2001:db8:0:1::1", "2001:db8:0:1::2"}, {"16", "2001:db8:0:1::2", "2001:db8:0:1::1"}}},
        {"sv-bug-4571-04-ipv6_over_ipv4.pcap",
         "packets read: 1, flows: 1, in flows: 1, not taken: 0 (not read as IPv4 or IPv6)", {{"16", 1}}, {},
         {{"16", "2001:db8:85a3::8a2e:370:7334", "2001:db8:85a3::8a2e:370:7335"}}},
        // All 24 on port 3544: origin 6, authentication 10, both in 5; the 12 frames with
        // 2002::/16 inner addresses are still Teredo (Teredo does not look at 6to4).
        // Two flows pause 38 s, past the host's 30 s inactive timeout: each is
        // exported twice (13 flows without timeouts).
        {"ndpi-teredo.pcap", "packets read: 24, flows: 15, in flows: 24, not taken: 0 (not read as IPv4 or IPv6)",
         {{"1", 24}}, {{"1", 1}, {"2", 5}, {"3", 5}},
         {{"1", "2001:0:c288:1c4c:20f3:359b:46f9:3f46", "2002:c288:1c4c::c288:1c4d"},
          {"1", "2002:c288:1c4c::c288:1c4c", "2001:0:c288:1c4c:20f3:359b:46f9:3f46"}}},
        // A tunnel broker's 6in4: none of the other protocol-41 forms.
        {"ndpi-6in4tunnel.pcap", "packets read: 127, flows: 18, in flows: 127, not taken: 0 (not read as IPv4 or IPv6)",
         {{"16", 127}}, {},
         {{"16", "2001:470:1f17:13f:3e97:eff:fe73:4dec", "2604:a880:1:20::224:b001"}}},
        // 6to4: 9 frames to the relay anycast address, 8 back from a 6to4 router.
        {"wswiki-FTPv6-1.pcap", "packets read: 566, flows: 129, in flows: 566, not taken: 0 (not read as IPv4 or IPv6)",
         {{"4", 17}, {"", 549}}, {},
         {{"4", "2002:5183:4383::5183:4383", "2001:638:902:1:201:2ff:fee2:7596"},
          {"4", "2001:638:902:1:201:2ff:fee2:7596", "2002:5183:4383::5183:4383"}}},
        // Server qualification: 3 solicitations with authentication, 3 advertisements
        // with both headers; the 126 ARP frames are not taken. Pauses past
        // the host's 30 s inactive timeout: once in the DHCPv6 flow, twice in each
        // direction of the Teredo pair on port 59085, so 260 flows (255 without timeouts).
        {"sv-output-eve-ftp-data.pcap",
         "packets read: 1350, flows: 260, in flows: 1224, not taken: 126 (not read as IPv4 or IPv6)",
         {{"1", 6}, {"", 1218}}, {{"2", 3}, {"3", 3}},
         {{"1", "fe80::ffff:ffff:fffe", "ff02::2"}}},
        // PPPoE sessions (0x8864). 6to4 through the relay anycast address, both ways.
        {"wswiki-6to4.pcap", "packets read: 5, flows: 2, in flows: 5, not taken: 0 (not read as IPv4 or IPv6)",
         {{"4", 5}}, {},
         {{"4", "2002:4637:d5d3::4637:d5d3", "2001:4860:0:2001::68"},
          {"4", "2001:4860:0:2001::68", "2002:4637:d5d3::4637:d5d3"}}},
        // One direction behind an 802.1Q tag as well. The far end's Teredo address
        // does not make it Teredo: protocol 41 with no other form is plain 6in4.
        {"wswiki-6in4.pcap", "packets read: 20, flows: 2, in flows: 20, not taken: 0 (not read as IPv4 or IPv6)",
         {{"16", 20}}, {},
         {{"16", "2001:67c:2158:a019::ace", "2001:0:5ef5:79fd:380c:1d57:a601:24fa"},
          {"16", "2001:0:5ef5:79fd:380c:1d57:a601:24fa", "2001:67c:2158:a019::ace"}}},
        // No tunnels: tags, label stacks, native IPv6. In mpls-in-vlan the two-label frame
        // ends its stack at the first (non-reserved) label, so it is not taken.
        {"zeek-mixed-vlan-mpls.pcap", "packets read: 47, flows: 5, in flows: 47, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 47}}, {}, {}},
        {"zeek-mpls-in-vlan.pcap", "packets read: 3, flows: 2, in flows: 2, not taken: 1 (not read as IPv4 or IPv6)",
         {{"", 2}}, {}, {}},
        {"zeek-http-qinq-0.pcap", "packets read: 14, flows: 2, in flows: 14, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 14}}, {}, {}},
        {"zeek-vlan-qinqinq.pcap", "packets read: 14, flows: 2, in flows: 14, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 14}}, {}, {}},
        {"zeek-communityid-ipv6.pcap", "packets read: 17, flows: 2, in flows: 17, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 17}}, {}, {}},
        {"wswiki-udp-nm_anon.pcap", "packets read: 1, flows: 1, in flows: 1, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 1}}, {}, {}},
        {"ppp-QinQ_802.1_AD.pcap", "packets read: 1, flows: 1, in flows: 1, not taken: 0 (not read as IPv4 or IPv6)",
         {{"", 1}}, {}, {}},
    };
    return table;
}

TEST(RealCaptures, TunnelsByTypeHeadersAndInnerAddresses) {
    if (!std::filesystem::is_directory(captures_dir()))
        GTEST_SKIP() << "no captures folder at " << captures_dir();
    for (const Capture &c : captures()) {
        SCOPED_TRACE(c.file);
        const std::string path = captures_dir() + "/" + c.file;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing capture " << path;
            continue;
        }
        HostRun run = run_host(path);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.summary, c.summary);
        std::map<std::string, int> by_type, by_headers;
        std::set<Pair> pairs;
        for (const Row &flow : run.flows) {
            const int packets = std::stoi(flow.at("packets"));
            by_type[flow.at("TUN_TYPE")] += packets;
            if (!flow.at("TUN_TEREDO_HDRS").empty()) by_headers[flow.at("TUN_TEREDO_HDRS")] += packets;
            if (!flow.at("TUN_TYPE").empty())
                pairs.insert({flow.at("TUN_TYPE"), flow.at("TUN_SRC_IPv6"), flow.at("TUN_DST_IPv6")});
            // A tunnel always comes with its inner addresses, and never without a type.
            EXPECT_EQ(flow.at("TUN_TYPE").empty(), flow.at("TUN_SRC_IPv6").empty())
                << flow.at("src_ip") << " -> " << flow.at("dst_ip");
        }
        EXPECT_EQ(by_type, c.packets_by_type);
        EXPECT_EQ(by_headers, c.packets_by_headers);
        for (const Pair &p : c.some_pairs)
            EXPECT_TRUE(pairs.count(p)) << std::get<0>(p) << " " << std::get<1>(p) << " -> "
                                        << std::get<2>(p);
    }
}

// The default table over every real capture, countries included: a column
// never grows past its width, so every line fits the layout's width and
// every column stays under its header (a left-aligned cell starts after a
// blank where its header starts, a right-aligned one ends before a blank
// where its header ends), whatever the addresses, counts and tunnel types.
TEST(RealCaptures, TableColumnsKeepTheirWidths) {
    if (!std::filesystem::is_directory(captures_dir()))
        GTEST_SKIP() << "no captures folder at " << captures_dir();
    constexpr size_t kWidest = 187;  // the full layout, as piped
    size_t lines_checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(captures_dir())) {
        if (entry.path().extension() != ".pcap") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string command = std::string("'") + ZEMBRAT_HOST + "' --input '" + ZEMBRAT_IP6TUN +
                                    "' --input-params 'pcap_file=" + entry.path().string() + "' --quiet 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::string> lines;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) lines.emplace_back(buffer);
        const int status = pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) GTEST_SKIP() << "the process kind did not start";
        ASSERT_FALSE(lines.empty());
        // Where each header word starts and ends, for the words that start a
        // left-aligned column or end a right-aligned one ("src" of "outer src").
        std::vector<std::pair<size_t, size_t>> words;
        for (size_t at = 0; at < lines[0].size();) {
            size_t start = lines[0].find_first_not_of(" \n", at);
            if (start == std::string::npos) break;
            size_t end = lines[0].find_first_of(" \n", start);
            const std::string word = lines[0].substr(start, end - start);
            if (word != "outer" && word != "inner" && word != "in" && word != "dst" &&
                !(word == "cc" && lines[0].compare(start - 3, 3, "in ") == 0))
                words.push_back({start, end});
            at = end;
        }
        for (const std::string &line : lines) {
            if (line == "\n") break;  // the summary follows
            EXPECT_LE(line.size() - 1, kWidest) << line;
            for (auto [start, end] : words) {
                if (line.size() <= end) continue;
                EXPECT_TRUE(start == 0 || line[start - 1] == ' ' || line[end] == ' ' || line[end] == '\n')
                    << "column at " << start << " shifted:\n" << lines[0] << line;
            }
            ++lines_checked;
        }
    }
    EXPECT_GT(lines_checked, 500u);
}

// The demo sample with the process kind: countries of the outer and the inner
// addresses where the databases know them, and the merge of folded records.
TEST(DemoSample, CountriesFromTheProcessKind) {
    HostRun run = run_host(ZEMBRAT_DEMO_SAMPLE, "");
    if (run.status != 0) GTEST_SKIP() << "the process kind did not start (no GeoIP databases?)";
    bool found = false;
    for (const Row &flow : run.flows) {
        if (flow.at("TUN_SRC_IPv6") != "2001:0:c100:68b:0:fbfe:adba:b971" ||
            flow.at("TUN_DST_IPv6") != "2001:4860::8888")
            continue;
        found = true;
        EXPECT_EQ(flow.at("SRC_COUNTRY"), "GBR");
        EXPECT_EQ(flow.at("DST_COUNTRY"), "NLD");
        EXPECT_EQ(flow.at("TUN_DST_COUNTRY"), "USA");
        EXPECT_EQ(flow.at("TUN_TYPE"), "1");
        EXPECT_EQ(flow.at("packets"), "3");
    }
    EXPECT_TRUE(found) << "the bare Teredo flow of the demo";

    // Folds merge the Teredo headers, trailers and TCP flags of the flow's packets.
    found = false;
    for (const Row &flow : run.flows) {
        if (flow.at("TUN_DST_IPv6") != "2001:67c:2e8::1" || flow.at("TUN_TYPE") != "1") continue;
        found = true;
        EXPECT_EQ(flow.at("packets"), "4");
        EXPECT_EQ(flow.at("TUN_TEREDO_HDRS"), "3");
        EXPECT_EQ(flow.at("TUN_TEREDO_TRLS"), "9");
        EXPECT_EQ(flow.at("TUN_TCP_FLAGS"), "26");
    }
    EXPECT_TRUE(found) << "the Teredo TCP flow of the demo";
}

// The PPPoE captures through both libpcap plug-ins: their protocol-41 flows
// with the packets and bytes of each direction, and through the tunnel
// plug-in the inner TCP flow they carry.
TEST(RealCaptures, PppoeSessionsThroughBothPlugins) {
    if (!std::filesystem::is_directory(captures_dir()))
        GTEST_SKIP() << "no captures folder at " << captures_dir();
    struct Flow {
        const char *file;
        const char *src, *dst, *packets, *bytes;
        const char *inner_src_port, *inner_dst_port;
    };
    const Flow flows[] = {
        {"wswiki-6in4.pcap", "213.141.154.170", "213.79.83.1", "11", "1690", "53104", "13788"},
        {"wswiki-6in4.pcap", "213.79.83.1", "213.141.154.170", "9", "1328", "13788", "53104"},
        {"wswiki-6to4.pcap", "70.55.213.211", "192.88.99.1", "2", "957", "1287", "80"},
        {"wswiki-6to4.pcap", "192.88.99.1", "70.55.213.211", "3", "3156", "80", "1287"},
    };
    for (const Input &input : {kTunnelInput, kCaptureInput}) {
        SCOPED_TRACE(input.plugin);
        for (const char *file : {"wswiki-6in4.pcap", "wswiki-6to4.pcap"}) {
            SCOPED_TRACE(file);
            HostRun run = run_host(captures_dir() + "/" + file, "--no-process", input);
            ASSERT_EQ(run.status, 0);
            EXPECT_EQ(run.flows.size(), 2u);
            for (const Flow &f : flows) {
                if (std::string(f.file) != file) continue;
                SCOPED_TRACE(std::string(f.src) + " -> " + f.dst);
                auto row = std::find_if(run.flows.begin(), run.flows.end(), [&f](const Row &r) {
                    return r.at("src_ip") == f.src && r.at("dst_ip") == f.dst;
                });
                ASSERT_NE(row, run.flows.end());
                EXPECT_EQ(row->at("protocol"), "41");
                EXPECT_EQ(row->at("packets"), f.packets);
                EXPECT_EQ(row->at("bytes"), f.bytes);
                if (&input != &kTunnelInput) continue;
                EXPECT_EQ(row->at("TUN_PROTOCOL"), "6");
                EXPECT_EQ(row->at("TUN_SRC_PORT"), f.inner_src_port);
                EXPECT_EQ(row->at("TUN_DST_PORT"), f.inner_dst_port);
            }
        }
    }
}

// Every frame of an Ethernet capture as a Linux cooked capture of `version`
// shows it, written through libpcap's writer.
bool write_cooked(const std::string &from, const std::string &to, int version) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *in = pcap_open_offline(from.c_str(), error);
    if (in == nullptr) return false;
    std::vector<pb::Packet> packets;
    pcap_pkthdr *header;
    const u_char *data;
    while (pcap_next_ex(in, &header, &data) == 1) {
        const pb::Bytes frame(data, data + header->caplen);
        pb::Bytes cooked = pb::cooked_from_ethernet(frame, version);
        const uint32_t wire = header->len + uint32_t(cooked.size() - frame.size());
        packets.push_back({std::move(cooked), uint64_t(header->ts.tv_sec), uint64_t(header->ts.tv_usec), wire});
    }
    pcap_close(in);
    return pb::write_pcap(to, packets, false, 65535, version == 1 ? DLT_LINUX_SLL : DLT_LINUX_SLL2);
}

// The demo as a capture on `any` would hold it, in both cooked versions:
// through either plug-in the flows of the Ethernet original, with their
// packets, bytes and tunnel fields. Only the MAC fields differ: the source
// MAC is the cooked header's sender, the destination MAC zero.
TEST(DemoSample, CookedCapturesGiveTheEthernetFlows) {
    for (int version : {1, 2}) {
        SCOPED_TRACE("cooked v" + std::to_string(version));
        const std::string cooked_path = (std::filesystem::temp_directory_path() /
                                         ("demo-cooked-" + std::to_string(version) + "-" + std::to_string(getpid()) +
                                          ".pcap"))
                                            .string();
        ASSERT_TRUE(write_cooked(ZEMBRAT_DEMO_SAMPLE, cooked_path, version));
        for (const Input &input : {kTunnelInput, kCaptureInput}) {
            SCOPED_TRACE(input.plugin);
            const HostRun ethernet = run_host(ZEMBRAT_DEMO_SAMPLE, "--no-process", input);
            const HostRun cooked = run_host(cooked_path, "--no-process", input);
            ASSERT_EQ(ethernet.status, 0);
            ASSERT_EQ(cooked.status, 0);
            EXPECT_EQ(cooked.summary, ethernet.summary);
            ASSERT_GT(ethernet.flows.size(), 10u);
            ASSERT_EQ(cooked.flows.size(), ethernet.flows.size());
            for (size_t i = 0; i < ethernet.flows.size(); ++i) {
                Row want = ethernet.flows[i], got = cooked.flows[i];
                EXPECT_EQ(got.at("src_mac"), want.at("src_mac"));
                EXPECT_EQ(got.at("dst_mac"), "00:00:00:00:00:00");
                for (Row *r : {&want, &got}) r->erase("src_mac"), r->erase("dst_mac");
                EXPECT_EQ(got, want) << "flow " << i;
            }
            // -f is compiled for the link type the input announces: the same
            // expression keeps the same packets behind either header.
            const std::string filter = "--no-process -f 'udp port 3544'";
            const HostRun ethernet_filtered = run_host(ZEMBRAT_DEMO_SAMPLE, filter, input);
            const HostRun cooked_filtered = run_host(cooked_path, filter, input);
            ASSERT_EQ(cooked_filtered.status, 0);
            EXPECT_LT(ethernet_filtered.flows.size(), ethernet.flows.size());
            EXPECT_GT(ethernet_filtered.flows.size(), 0u);
            EXPECT_EQ(cooked_filtered.summary, ethernet_filtered.summary);
            EXPECT_EQ(cooked_filtered.flows.size(), ethernet_filtered.flows.size());
        }
        std::filesystem::remove(cooked_path);
    }
}

}  // namespace
