// Timing helpers shared by the benchmark drivers: a monotonic clock, the
// median of repetitions, the process's resident memory, and the one result
// line run.sh reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include <unistd.h>

namespace bench {

inline uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000ULL + uint64_t(t.tv_nsec);
}

// Resident memory of this process now, from /proc/self/statm.
inline size_t resident_bytes() {
    unsigned long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One line per measurement: "RESULT <label> ns_per_packet=<x> pps=<y> packets=<n> reps=<r>
// runs=<ns/pkt of each repetition, comma-separated>".
inline void print_result(const char *label, const std::vector<double> &ns_per_packet,
                         uint64_t packets) {
    double m = median(ns_per_packet);
    std::printf("RESULT %s ns_per_packet=%.2f pps=%.0f packets=%llu reps=%zu runs=", label, m,
                m > 0 ? 1e9 / m : 0.0, (unsigned long long)packets, ns_per_packet.size());
    for (size_t i = 0; i < ns_per_packet.size(); ++i)
        std::printf("%s%.2f", i ? "," : "", ns_per_packet[i]);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace bench
