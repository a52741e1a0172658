// The host's flow table against a plain map: insert, find and remove in a
// long random sequence that crosses the index's growth steps, with keys
// that collide in the index or share its tags, and storage taken
// again after removal; with records that hold the key in their holes and
// records too short to.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "host/meter/flow_table.h"

namespace {

// A record shorter than the key's places (and not a multiple of 8), and the
// host's, whose holes hold the key.
constexpr size_t kRecordSizes[] = {20, host::kBaseSize};

std::vector<uint8_t> record_for(size_t size, uint64_t key, uint32_t generation) {
    std::vector<uint8_t> r(size);
    std::memcpy(r.data(), &key, 8);
    std::memcpy(r.data() + 8, &generation, 4);
    for (size_t i = 12; i < size; ++i) r[i] = uint8_t(key * 31 + i);
    return r;
}

TEST(FlowTable, MatchesAMapThroughInsertsAndRemovals) {
    struct Case {
        const char *name;
        std::vector<uint64_t> pool;  // the keys used
    } cases[] = {{"random keys", {}}, {"keys that share index slots", {}}, {"keys that share tags", {}}};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) cases[0].pool.push_back(rng() | 2);
    // The home slot is the top bits of the key's low 32 bits times
    // 0x9E3779B9: keys whose products start with eight ones or eight zeros
    // crowd the last and first slots at every table size, so probe runs are
    // long and wrap around.
    while (cases[1].pool.size() < 600) {
        uint64_t k = rng() | 2, top = uint32_t(uint32_t(k) * 0x9E3779B9u) >> 24;
        if (top == 0xFF || top == 0) cases[1].pool.push_back(k);
    }
    // Keys alike in their low 32 bits (the home slot) and in the low 28 bits
    // of their high half (the index's tag, at every table size up to 2^28
    // entries), in groups of eight: only the entry's key tells them apart.
    for (int g = 0; g < 100; ++g) {
        const uint64_t low = uint32_t(rng()), high = rng() & 0x0FFFFFFF;
        for (uint64_t top = 1; top <= 8; ++top) cases[2].pool.push_back((top << 28 | high) << 32 | low);
    }
    // And keys of one high half whose low halves crowd the same slots (above):
    // the tag and the high half match, the low half tells them apart.
    for (size_t k = 0; k < 300; ++k) cases[2].pool.push_back(uint64_t(0x5EED) << 32 | uint32_t(cases[1].pool[k]));

    for (const size_t size : kRecordSizes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(size);
            host::FlowTable table(size);
            // The record as stored: the key's halves in their places when the
            // record reaches them.
            auto stored = [&](uint64_t key, uint32_t generation) {
                std::vector<uint8_t> r = record_for(size, key, generation);
                if (size >= host::kBaseSize) {
                    const uint32_t low = uint32_t(key), high = uint32_t(key >> 32);
                    std::memcpy(r.data() + host::kKeyLowOffset, &low, 4);
                    std::memcpy(r.data() + host::kKeyHighOffset, &high, 4);
                }
                return r;
            };
            std::map<uint64_t, std::pair<size_t, uint32_t>> model;  // key -> index, generation
            size_t high_water = 0;
            std::uniform_int_distribution<size_t> pick(0, c.pool.size() - 1);
            for (uint32_t step = 0; step < 200000; ++step) {
                uint64_t key = c.pool[pick(rng)];
                auto it = model.find(key);
                // Phases that fill and drain the table, so it grows and empties.
                bool filling = (step / 20000) % 2 == 0;
                if (it == model.end()) {
                    if (!filling && rng() % 4 != 0) continue;
                    ASSERT_EQ(table.find(key), SIZE_MAX);
                    size_t i = table.insert(key, record_for(size, key, step).data());
                    ASSERT_LT(i, table.slot_count());
                    model[key] = {i, step};
                } else if (!filling || rng() % 3 == 0) {
                    ASSERT_EQ(table.find(key), it->second.first);
                    table.remove(it->second.first);
                    model.erase(it);
                    ASSERT_EQ(table.find(key), SIZE_MAX);
                }
                high_water = std::max(high_water, model.size());
                ASSERT_EQ(table.size(), model.size());
                if (step % 5000 == 0) {
                    // Every key of the pool: found exactly when the model has it,
                    // with the record it was stored with; live() agrees.
                    std::set<size_t> indices;
                    for (uint64_t k : c.pool) {
                        auto m = model.find(k);
                        size_t i = table.find(k);
                        if (m == model.end()) {
                            ASSERT_EQ(i, SIZE_MAX) << k;
                            ASSERT_EQ(table.confirm(k, table.probe(k)), SIZE_MAX) << k;
                            continue;
                        }
                        ASSERT_EQ(i, m->second.first) << k;
                        // What the meter does: probe (the tag alone), then confirm.
                        ASSERT_EQ(table.confirm(k, table.probe(k)), i) << k;
                        ASSERT_TRUE(table.live(i));
                        ASSERT_EQ(table.key(i), k);
                        ASSERT_EQ(std::memcmp(table.record(i), stored(k, m->second.second).data(), size),
                                  0);
                        indices.insert(i);
                    }
                    size_t live = 0;
                    for (size_t i = 0; i < table.slot_count(); ++i) live += table.live(i);
                    ASSERT_EQ(live, model.size());
                    ASSERT_EQ(indices.size(), model.size());
                }
            }
            // Removed flows' storage is taken again: no more indices than the
            // most flows held at once.
            EXPECT_EQ(table.slot_count(), high_water);
        }
    }
}

}  // namespace
