// Country enrichment of the process side: its context, its parameter words,
// the country databases, and the lookups made once when a flow starts.
#pragma once

#include <GeoIP.h>

#include <cstdint>

#include "ip6tun/tunnel_record.h"

// The process context: allocated once by plugin_process_init, never freed,
// only read afterwards.
struct GeoContext {
    GeoIP *geoip_v4;     // IPv4 country database, or null when not opened
    GeoIP *geoip_v6;     // IPv6 country database, or null when not opened
    uint8_t geo_regular; // 1: look up the outer addresses
    uint8_t geo_ip6tun;  // 1: look up the inner addresses
};

// Splits `params` at commas in place and switches lookups off in `settings`
// for each keyword. 0 when every word is a keyword; 1 (message written) at the
// first word that is not.
int geoip_parse_params(char *params, GeoContext *settings);

// Opens the databases the switches ask for. A database the configuration
// needs that cannot be opened ends the process with exit status 1.
void geoip_open_databases(GeoContext *context);

// The 16 network-order bytes of an IPv6 address that the host keeps at
// `stored` as four host-order words, the last four address bytes first.
in6_addr geoip_ipv6_from_host_words(const uint8_t *stored);

// Copies a looked-up code into a 4-byte country field: at most three
// characters and a zero, "-" when there is no code.
void geoip_copy_code(char field[4], const char *code);

// Writes the countries of a new flow into its tunnel block `tunnel`.
void geoip_enrich(const GeoContext *context, const uint8_t *record, TunnelRecord *tunnel);
