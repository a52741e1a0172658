/*
 * Counts flows, packets and bytes per combination of key values and prints the largest ones as an
 * aligned table. add() encodes a flow's values into one string, which is the key of the hash map,
 * and adds the flow both to that entry and to the grand total. report() ranks the entries, decodes
 * the keys of those it shows and gets the remainder by subtraction from the total. print_stats()
 * works from the finished report alone, so it needs no access to the counters.
 */
#include "host/output/flow_stats.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "host/output/presentation.h"

namespace host {

namespace {

constexpr const char *kAbsent = "(none)";
// Stands in the length's place for an absent field and has no bytes after it. The values "a" and
// absent encode to 4 + 1 + 4 = 9 bytes.
constexpr uint32_t kAbsentLength = 0xFFFFFFFF;
constexpr size_t kMaxValueWidth = 39;  // the longest IPv6 address text

// Length-prefixed values, so that no value text (which may hold any byte)
// can make two different combinations meet, and an absent field stays
// apart from every text.
void append_value(std::string &key, const std::optional<std::string> &value) {
    uint32_t n = value ? uint32_t(value->size()) : kAbsentLength;
    key.append(reinterpret_cast<const char *>(&n), sizeof n);
    if (value) key += *value;
}

std::vector<std::string> decode(const std::string &key) {
    std::vector<std::string> values;
    for (size_t at = 0; at + sizeof(uint32_t) <= key.size();) {
        uint32_t n;
        // The length may start at any offset in the key, so it is copied out rather than read
        // through a cast pointer. It is in host byte order, as append_value wrote it.
        std::memcpy(&n, key.data() + at, sizeof n);
        at += sizeof n;
        if (n == kAbsentLength) {
            values.emplace_back(kAbsent);
        } else {
            values.push_back(key.substr(at, n));
            at += n;
        }
    }
    return values;
}

uint64_t by(const StatsCounts &c, StatsOrder order) {
    return order == StatsOrder::Bytes ? c.bytes : order == StatsOrder::Packets ? c.packets : c.flows;
}

std::string count_text(uint64_t part, uint64_t total) {
    char text[48];
    // The share is padded to four characters so that the decimal points line up: 5 of 100 gives
    // "5( 5.0)", 50 of 100 gives "50(50.0)".
    std::snprintf(text, sizeof text, "%llu(%4.1f)", static_cast<unsigned long long>(part), stats_share(part, total));
    return text;
}

}  // namespace

bool parse_stats_order(std::string_view name, StatsOrder &out) {
    if (name == "bytes") out = StatsOrder::Bytes;
    else if (name == "packets") out = StatsOrder::Packets;
    else if (name == "flows") out = StatsOrder::Flows;
    else return false;
    return true;
}

const char *stats_order_name(StatsOrder order) {
    return order == StatsOrder::Bytes ? "bytes" : order == StatsOrder::Packets ? "packets" : "flows";
}

std::vector<std::string> split_stats_key(std::string_view key_text) {
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        size_t slash = key_text.find('/', start);
        std::string_view part = key_text.substr(start, slash == std::string_view::npos ? key_text.npos : slash - start);
        // Rejects the whole key for a leading, doubled or trailing slash. For "a/" the second
        // round starts at the end of the text, where substr gives an empty part.
        if (part.empty()) return {};
        names.emplace_back(part);
        if (slash == std::string_view::npos) return names;
        start = slash + 1;
    }
}

double stats_share(uint64_t part, uint64_t total) { return total == 0 ? 0.0 : 100.0 * double(part) / double(total); }

FlowStats::FlowStats(std::vector<std::string> key_names) : key_names_(std::move(key_names)) {}

bool FlowStats::add(const std::vector<std::optional<std::string>> &values, uint64_t packets, uint64_t bytes) {
    if (values.size() != key_names_.size()) return false;
    std::string key;
    for (const auto &v : values) append_value(key, v);
    // A combination seen for the first time gets an entry with zero counts, and the same flow is
    // then counted in it. An entry therefore stands for at least one flow, and total_ is the sum
    // of the entries.
    StatsCounts &c = counts_[key];
    for (StatsCounts *t : {&c, &total_}) {
        t->flows += 1;
        t->packets += packets;
        t->bytes += bytes;
    }
    return true;
}

StatsReport FlowStats::report(size_t n, StatsOrder order) const {
    StatsReport r;
    r.key_names = key_names_;
    r.order = order;
    r.total = total_;
    r.distinct = counts_.size();
    // Points at the map's own keys instead of copying them, which holds because the map does not
    // change during the report.
    std::vector<std::pair<const std::string *, StatsCounts>> all;
    all.reserve(counts_.size());
    for (const auto &[key, c] : counts_) all.emplace_back(&key, c);
    auto rank = [order](const auto &e) {
        const StatsCounts &c = e.second;
        // The chosen count leads and the fixed order bytes, packets, flows breaks ties. Its second
        // appearance in the tuple changes nothing.
        return std::make_tuple(by(c, order), c.bytes, c.packets, c.flows);
    };
    auto larger = [&](const auto &a, const auto &b) {
        if (rank(a) != rank(b)) return rank(a) > rank(b);
        // Keys are decoded only on a full tie. Comparing them encoded would let the length bytes
        // decide before the text.
        return decode(*a.first) < decode(*b.first);
    };
    size_t shown = std::min(n, all.size());
    // Only the first `shown` entries need to be in order, so the rest are left unsorted.
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(shown), all.end(), larger);
    // With 10 flows in total and 6 and 3 in the top rows, 1 remains here. When n is 0, everything
    // remains.
    r.others = total_;
    for (size_t i = 0; i < shown; ++i) {
        r.top.push_back({decode(*all[i].first), all[i].second});
        r.others.flows -= all[i].second.flows;
        r.others.packets -= all[i].second.packets;
        r.others.bytes -= all[i].second.bytes;
    }
    return r;
}

void print_stats(std::FILE *out, const StatsReport &r) {
    std::string key;
    for (const auto &k : r.key_names) {
        if (!key.empty()) key += '/';
        key += k;
    }
    std::fprintf(out, "Top %zu of %zu values of %s by %s: %llu flows, %llu packets, %llu bytes\n", r.top.size(),
                 r.distinct, key.c_str(), stats_order_name(r.order), static_cast<unsigned long long>(r.total.flows),
                 static_cast<unsigned long long>(r.total.packets), static_cast<unsigned long long>(r.total.bytes));

    // Cells first, then widths: key columns left-aligned, counts right-aligned.
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> head = r.key_names;
    for (const char *c : {"flows(%)", "packets(%)", "bytes(%)"}) head.emplace_back(c);
    lines.push_back(head);
    auto counts = [&](std::vector<std::string> cells, const StatsCounts &c) {
        cells.push_back(count_text(c.flows, r.total.flows));
        cells.push_back(count_text(c.packets, r.total.packets));
        cells.push_back(count_text(c.bytes, r.total.bytes));
        lines.push_back(std::move(cells));
    };
    for (const auto &row : r.top) {
        std::vector<std::string> cells;
        for (const auto &v : row.values) cells.push_back(shorten_middle(v, kMaxValueWidth));
        counts(std::move(cells), row.counts);
    }
    // As each value has at least one flow, zero flows here means that no value was left out.
    if (r.others.flows != 0) {
        char label[40];
        std::snprintf(label, sizeof label, "(%zu more)", r.distinct - r.top.size());
        std::vector<std::string> cells{label};
        // The label takes the first key column and the other key columns stay empty, so the counts
        // land under their own headings.
        cells.resize(r.key_names.size());
        counts(std::move(cells), r.others);
    }
    size_t keys = r.key_names.size();
    std::vector<size_t> width(head.size(), 0);
    for (const auto &l : lines)
        for (size_t c = 0; c < l.size(); ++c) width[c] = std::max(width[c], l[c].size());
    for (const auto &l : lines) {
        std::string text;
        for (size_t c = 0; c < l.size(); ++c) {
            // Key cells are padded after the text and counts before it. In a column 8 wide, "tcp"
            // gets 5 spaces on its right if it is a key, on its left if it is a count.
            size_t pad = width[c] - l[c].size();
            if (c != 0) text += "  ";
            if (c >= keys) text.append(pad, ' ');
            text += l[c];
            if (c < keys) text.append(pad, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::fprintf(out, "%s\n", text.c_str());
    }
}

}  // namespace host
