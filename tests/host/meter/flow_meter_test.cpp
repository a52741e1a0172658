// The flow meter driven through its input contract: a scripted input (a
// list of packets, and reads with no packet) and a sink that records what
// it is given, with a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/meter/flow_meter.h"
#include "host/services/flow_hash.h"
#include "host/services/flow_record.h"
#include "tools/packet_builder.h"

namespace {

constexpr uint64_t kSec = 1000000000ull;
constexpr size_t kRecordSize = host::kBaseSize;

// One read of the input: a packet of flow `key` at `time`, or no packet.
struct Read {
    uint64_t key;  // 0 or 1: a packet the input declined
    uint64_t time;
    uint64_t octets = 100;
    uint8_t tcp_flags = 0;
    bool packet = true;
};
Read nothing() { return {0, 0, 0, 0, false}; }

// Plays the reads in order, then raises the stop flag and reports no
// packet, as the file readers do at the end of a capture.
struct ScriptedInput {
    std::vector<Read> reads;
    std::atomic<int> stop{0};
    size_t next = 0;
    std::function<void(size_t)> on_read;  // before read i is played

    static uint64_t get_flow(void *context, void *record) {
        auto &in = *static_cast<ScriptedInput *>(context);
        if (in.on_read) in.on_read(in.next);
        if (in.next == in.reads.size()) {
            in.stop = 1;
            return 1;
        }
        const Read &r = in.reads[in.next++];
        if (!r.packet) return 1;
        host::set_record_field<uint64_t>(record, FR_TIME_FIRST, r.time);
        host::set_record_field<uint64_t>(record, FR_TIME_LAST, r.time);
        host::set_record_field<uint32_t>(record, FR_PACKETS, 1);
        host::set_record_field<uint64_t>(record, host::kOctetsOffset, r.octets);
        host::set_record_field<uint8_t>(record, host::kTcpFlagsOffset, r.tcp_flags);
        return r.key;
    }
    host::FlowInput input() { return {get_flow, this}; }
};

struct Exported {
    uint64_t key, first, last;
    uint32_t packets;
    uint64_t octets = 0;
    uint8_t flags = 0;
    size_t read_at = 0;  // reads played when it was exported (not compared)
    bool operator==(const Exported &o) const {
        return key == o.key && first == o.first && last == o.last && packets == o.packets;
    }
};
std::ostream &operator<<(std::ostream &os, const Exported &e) {
    return os << "flow " << e.key << " [" << e.first / kSec << "s.." << e.last / kSec << "s "
              << e.packets << "p]";
}

struct RecordingSink : host::FlowSink {
    const ScriptedInput *input = nullptr;
    std::vector<Exported> flows;
    std::vector<std::string> calls;  // "add", "flush", "finish"
    bool fail = false;     // every add fails
    bool recover = false;  // what may_recover says
    bool may_recover() const override { return recover; }
    bool add(const void *r, uint64_t key) override {
        calls.push_back("add");
        flows.push_back({key, host::record_field<uint64_t>(r, FR_TIME_FIRST),
                         host::record_field<uint64_t>(r, FR_TIME_LAST),
                         host::record_field<uint32_t>(r, FR_PACKETS),
                         host::record_field<uint64_t>(r, host::kOctetsOffset),
                         host::record_field<uint8_t>(r, host::kTcpFlagsOffset),
                         input ? input->next : 0});
        return !fail;
    }
    bool flush() override {
        calls.push_back("flush");
        return true;
    }
    bool finish() override {
        calls.push_back("finish");
        return true;
    }
    std::string error() const override { return "the test sink failed"; }
};

// A meter with a clock that only the idle waits move.
struct MeterRun {
    ScriptedInput in;
    RecordingSink sink;
    uint64_t clock = 5000 * kSec;
    std::vector<uint64_t> waits;
    std::optional<host::FlowMeter> meter;

    explicit MeterRun(std::vector<Read> reads, host::TimeoutSettings timeouts = {}, size_t group = 16,
                 std::vector<host::ProcessPlugin> processes = {},
                 size_t max_flows = host::kDefaultMaxFlows) {
        in.reads = std::move(reads);
        sink.input = &in;
        host::MeterSettings s;
        s.timeouts = timeouts;
        s.group = group;
        s.max_flows = max_flows;
        s.clock = [this] { return clock; };
        s.wait = [this](uint64_t ns) {
            waits.push_back(ns);
            clock += ns;
        };
        meter.emplace(kRecordSize, std::move(processes), s);
        meter->add_sink(sink);
    }
    std::vector<Exported> go() {
        meter->run(in.input(), in.stop);
        meter->finish();
        return sink.flows;
    }
};

std::vector<Read> every(uint64_t key, uint64_t from_s, uint64_t to_s, uint64_t step_s) {
    std::vector<Read> p;
    for (uint64_t s = from_s; s <= to_s; s += step_s) p.push_back({key, s * kSec});
    return p;
}

// Process kinds see a new flow's first record and every later record of it.
std::vector<std::string> g_process_calls;
void record_create(void *, void *record) {
    g_process_calls.push_back("create " + std::to_string(host::record_field<uint64_t>(record, FR_TIME_FIRST)));
}
void record_update(void *, void *target, const void *source) {
    g_process_calls.push_back("update " + std::to_string(host::record_field<uint32_t>(target, FR_PACKETS)) +
                              " " + std::to_string(host::record_field<uint64_t>(source, FR_TIME_FIRST)));
}

TEST(FlowMeter, FoldsPacketsIntoFlowsInOrder) {
    g_process_calls.clear();
    host::ProcessKind kind;
    kind.create = record_create;
    kind.update = record_update;
    MeterRun run({{7, 1 * kSec, 60, 0x02},
             {9, 2 * kSec, 1500, 0},
             {1, 2 * kSec},  // declined by the input: counted, in no flow
             {7, 4 * kSec, 40, 0x10},
             {7, 3 * kSec, 52, 0x01},  // out of order: time_last stays
             {0, 5 * kSec}},
            {}, 16, {{kind, nullptr}});
    std::vector<Exported> got = run.go();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Exported{7, 1 * kSec, 4 * kSec, 3}));
    EXPECT_EQ(got[0].octets, 152u);  // summed in 64 bits
    EXPECT_EQ(got[0].flags, 0x13);   // ORed
    EXPECT_EQ(got[1], (Exported{9, 2 * kSec, 2 * kSec, 1}));
    EXPECT_EQ(got[1].octets, 1500u);
    EXPECT_EQ(g_process_calls, (std::vector<std::string>{"create 1000000000", "create 2000000000",
                                                          "update 2 4000000000", "update 3 3000000000"}));
    const host::MeterCounts &c = run.meter->counts();
    EXPECT_EQ(c.packets_read, 6u);
    EXPECT_EQ(c.not_taken, 2u);
    EXPECT_EQ(c.exported, 2u);
    EXPECT_EQ(c.in_flows, 4u);
    EXPECT_EQ(run.sink.calls.back(), "finish");
    EXPECT_TRUE(run.waits.empty());  // a capture file never waits
}

TEST(FlowMeter, SplitsFlowsOnTheirTimeouts) {
    struct Case {
        const char *what;
        std::vector<Read> reads;
        std::vector<Exported> want;
    };
    std::vector<Read> pause = every(11, 0, 10, 5);
    for (const Read &r : every(11, 50, 55, 5)) pause.push_back(r);
    const Case cases[] = {
        {"silent for 40 s: a second flow", pause,
         {{11, 0, 10 * kSec, 3}, {11, 50 * kSec, 55 * kSec, 2}}},
        {"a pause of exactly the inactive timeout keeps one flow", {{11, 0}, {11, 30 * kSec}},
         {{11, 0, 30 * kSec, 2}}},
        // A packet more than 300 s after the flow's first starts the next flow.
        {"one packet every 20 s for 700 s", every(2, 0, 700, 20),
         {{2, 0, 300 * kSec, 16}, {2, 320 * kSec, 620 * kSec, 16}, {2, 640 * kSec, 700 * kSec, 4}}},
    };
    for (const Case &c : cases) {
        MeterRun run(c.reads);
        EXPECT_EQ(run.go(), c.want) << c.what;
    }
}

// The sweep exports a silent flow while other traffic goes on, within one
// sweep interval of its timeout, and flows exported together come sorted by
// time_first, then key.
TEST(FlowMeter, SweepExportsIdleFlowsAsTheCaptureGoes) {
    std::vector<Read> reads{{30, 0}, {20, 0}, {10, kSec / 2}};
    for (uint64_t ms = 1000; ms <= 100000; ms += 500) reads.push_back({4, ms * 1000000});
    MeterRun run(reads);
    std::vector<Exported> got = run.go();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (Exported{20, 0, 0, 1}));
    EXPECT_EQ(got[1], (Exported{30, 0, 0, 1}));
    EXPECT_EQ(got[2], (Exported{10, kSec / 2, kSec / 2, 1}));
    // Exported at the sweep after 30 s of packet time: the read of the
    // packet at 31 s or 31.5 s, long before the end of the input.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(got[i].read_at, 3u + 58u) << i;
        EXPECT_LE(got[i].read_at, 3u + 62u) << i;
    }
    EXPECT_EQ(got[3].key, 4u);
    EXPECT_EQ(got[3].packets, 199u);
    // The sink is flushed after the sweep that exported.
    EXPECT_EQ(run.sink.calls[3], "flush");
}

// Reading in groups changes nothing: the same exports, in the same order,
// as one packet at a time, also when a flow ends and restarts inside a group.
TEST(FlowMeter, GroupsFoldLikeOnePacketAtATime) {
    std::vector<Read> reads;
    uint64_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        reads.push_back({2 + (x >> 60), uint64_t(i) * kSec / 10 + (x >> 40) % (kSec / 5)});
    }
    host::TimeoutSettings short_timeouts{20 * kSec, 2 * kSec, kSec};
    MeterRun one(reads, short_timeouts, 1), grouped(reads, short_timeouts, 16);
    std::vector<Exported> a = one.go(), b = grouped.go();
    ASSERT_GT(a.size(), 16u);
    EXPECT_EQ(a, b);
}

// A live input with nothing to deliver: the meter waits longer each time,
// up to about a millisecond, and the clock moves on by the wall clock from
// the last packet, so the flow is exported after its inactive timeout
// without a further packet. The first packet after that is folded at once.
TEST(FlowMeter, IdleInputWaitsAndAgesFlowsOnTheWallClock) {
    std::vector<Read> reads{{5, 100 * kSec}, {6, 100 * kSec}};
    for (int i = 0; i < 3000; ++i) reads.push_back(nothing());
    reads.push_back({6, 101 * kSec});
    reads.push_back(nothing());
    MeterRun run(reads, {300 * kSec, 2 * kSec, kSec});
    run.meter->run(run.in.input(), run.in.stop);
    ASSERT_GE(run.sink.flows.size(), 2u);
    // Each flow went out after the 2 s inactive timeout plus at most a sweep
    // interval of waiting: within 3 s at 1 ms per read.
    EXPECT_GT(run.sink.flows[0].read_at, 2000u);
    EXPECT_LT(run.sink.flows[0].read_at, 3200u);
    EXPECT_EQ(run.sink.flows[0], (Exported{5, 100 * kSec, 100 * kSec, 1}));
    EXPECT_EQ(run.sink.flows[1], (Exported{6, 100 * kSec, 100 * kSec, 1}));
    EXPECT_EQ(run.meter->flow_count(), 1u);  // the packet after the pause, in a new flow
    ASSERT_GE(run.waits.size(), 8u);
    EXPECT_EQ(run.waits[0], 10000u);
    EXPECT_EQ(run.waits[1], 20000u);
    EXPECT_EQ(run.waits[7], 1000000u);
    EXPECT_EQ(run.waits[2999], 1000000u);
    EXPECT_EQ(run.waits[3000], 10000u);  // a packet came: short waits again
}

// A failing sink is reported once. One that may recover (a collector) keeps
// getting every flow and the run goes on; any other (standard output, a
// file) gets nothing more, the run reads no further packet, and finish()
// hands the flows left to the other sinks.
TEST(FlowMeter, FailingSinkIsReportedOnceAndEndsTheRunUnlessItMayRecover) {
    for (bool recover : {true, false}) {
        SCOPED_TRACE(recover ? "may recover" : "cannot recover");
        // One record at a time, so the run could read on after the failure.
        MeterRun run(every(3, 0, 100, 10), {300 * kSec, 5 * kSec, kSec}, 1);
        RecordingSink other;
        run.meter->add_sink(other);
        run.sink.fail = true;
        run.sink.recover = recover;
        int reports = 0;
        run.meter->on_sink_error([&](host::FlowSink &s) {
            EXPECT_EQ(&s, &run.sink);
            ++reports;
        });
        run.go();
        EXPECT_EQ(reports, 1);
        EXPECT_FALSE(run.meter->sinks_ok());
        EXPECT_EQ(run.meter->ended_by_sink(), !recover);
        if (recover) {
            EXPECT_EQ(run.sink.flows.size(), 11u);
            EXPECT_EQ(other.flows.size(), 11u);
            EXPECT_EQ(run.meter->counts().packets_read, 11u);
            continue;
        }
        // The second packet timed the first flow out; its export failed.
        EXPECT_EQ(run.meter->counts().packets_read, 2u);
        EXPECT_EQ(run.in.next, 2u) << "no read after the failure";
        EXPECT_EQ(run.sink.calls, (std::vector<std::string>{"add"}));
        EXPECT_EQ(other.flows, (std::vector<Exported>{{3, 0, 0, 1}, {3, 10 * kSec, 10 * kSec, 1}}));
        EXPECT_EQ(other.calls.back(), "finish");
        EXPECT_EQ(run.meter->counts().exported, 2u);
    }
}

// A table full at --max-flows: a packet of a new flow makes the least
// recently seen flow leave at once, exported as on its inactive timeout and
// counted; a flow with packets all along stays whole, however early it
// began, and a flow that left early starts again with its next packet. The
// same in groups of records as one at a time, where the table changes
// within a group.
TEST(FlowMeter, AFullTableLetsItsLeastRecentlySeenFlowLeaveEarly) {
    const uint64_t h = 100, a = 11, b = 12, c = 13, d = 14, e = 15, ms = kSec / 1000;
    const std::vector<Read> reads{{h, 0},         {a, 200 * ms},  {b, 1 * kSec},  {h, 1500 * ms},
                                  {c, 2 * kSec},  {h, 2500 * ms}, {d, 3 * kSec},  {h, 3500 * ms},
                                  {e, 4 * kSec},  {a, 4500 * ms}};
    for (size_t group : {size_t{1}, size_t{16}}) {
        SCOPED_TRACE(group);
        MeterRun run(reads, {}, group, {}, 3);
        const std::vector<Exported> got = run.go();
        // Early, one at a time as the table fills: a, b, c, d; then the end.
        EXPECT_EQ(got, (std::vector<Exported>{{a, 200 * ms, 200 * ms, 1},
                                              {b, 1 * kSec, 1 * kSec, 1},
                                              {c, 2 * kSec, 2 * kSec, 1},
                                              {d, 3 * kSec, 3 * kSec, 1},
                                              {h, 0, 3500 * ms, 4},
                                              {e, 4 * kSec, 4 * kSec, 1},
                                              {a, 4500 * ms, 4500 * ms, 1}}));
        const host::MeterCounts &counts = run.meter->counts();
        EXPECT_EQ(counts.exported_early, 4u);
        EXPECT_EQ(counts.exported, 7u);
        EXPECT_EQ(counts.in_flows, reads.size()) << "every packet in a flow";
        EXPECT_LE(run.meter->flow_count(), 3u);
    }
}

// The host makes the outer flow key of a plain input (the card, the capture
// plug-in): the parser's hash, passed on, with the interface the input
// stamps after the parse folded in by the meter. So the same outer flow on
// two card channels is two flows, each with its own packets; interface 0
// keeps the parser's hash as it is. A key of the input's own (the tunnel
// input's) is left alone, whatever the interface.
TEST(FlowMeter, TheHostsOuterKeyHoldsTheInterface) {
    struct Packet {
        uint16_t interface_id;
        bool own_key;  // the input returns a key of its own, not the host's
    };
    struct CardLikeInput {
        std::vector<Packet> packets;
        size_t next = 0;
        std::atomic<int> stop{0};
        static uint64_t get_flow(void *context, void *record) {
            auto &in = *static_cast<CardLikeInput *>(context);
            if (in.next == in.packets.size()) {
                in.stop = 1;
                return 0;
            }
            const Packet &p = in.packets[in.next++];
            static const pb::Bytes frame = pb::operator+(
                pb::eth(0x0800),
                pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("198.51.100.2"), 17, pb::udp(1000, 53, {})));
            host::set_record_field<uint64_t>(record, FR_TIME_FIRST, kSec);
            host::set_record_field<uint64_t>(record, FR_TIME_LAST, kSec);
            const uint64_t hash = record_process_packet(frame.data(), uint32_t(frame.size()), record);
            host::set_record_field<uint32_t>(record, FR_PACKETS, 1);
            host::set_record_field<uint16_t>(record, FR_INTERFACE_ID, p.interface_id);
            return p.own_key ? 0x8000000000000005ull : hash;
        }
    };
    uint8_t scratch[kRecordSize] = {};
    const pb::Bytes frame = pb::operator+(
        pb::eth(0x0800), pb::ipv4(pb::ip4("192.0.2.1"), pb::ip4("198.51.100.2"), 17, pb::udp(1000, 53, {})));
    const uint64_t hash = record_process_packet(frame.data(), uint32_t(frame.size()), scratch);
    ASSERT_GE(hash, 2u);

    CardLikeInput in;
    in.packets = {{0, false}, {1, false}, {1, false}, {0, false}, {1, true}, {2, true}};
    RecordingSink sink;
    host::FlowMeter meter(kRecordSize, {});
    meter.add_sink(sink);
    meter.run({CardLikeInput::get_flow, &in}, in.stop);
    meter.finish();
    std::map<uint64_t, uint32_t> packets_by_key;
    for (const Exported &e : sink.flows) packets_by_key[e.key] += e.packets;
    EXPECT_EQ(packets_by_key, (std::map<uint64_t, uint32_t>{{hash, 2},
                                                             {host::with_interface(hash, 1), 2},
                                                             {0x8000000000000005ull, 2}}));
    EXPECT_NE(host::with_interface(hash, 1), hash);
    EXPECT_EQ(host::with_interface(hash, 0), hash);
}

}  // namespace
