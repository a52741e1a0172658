// Country codes from the legacy GeoIP country databases (IPv4 and IPv6),
// opened memory-mapped at the library's default locations.
#include "ip6tun/process/geoip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

namespace {

// Keywords match whole words only, letters as they are, nothing trimmed.
bool apply_word(const char *word, GeoContext *settings) {
    if (std::strcmp(word, "no_geo") == 0) {
        settings->geo_regular = 0;
        settings->geo_ip6tun = 0;
    } else if (std::strcmp(word, "no_geo_regular") == 0) {
        settings->geo_regular = 0;
    } else if (std::strcmp(word, "no_geo_ip6tun") == 0) {
        settings->geo_ip6tun = 0;
    } else {
        return false;
    }
    return true;
}

[[noreturn]] void fail_database(const char *message) {
    std::fputs(message, stderr);
    std::exit(1);
}

}  // namespace

int geoip_parse_params(char *params, GeoContext *settings) {
    // Empty items (",,", a leading or a trailing comma) are no words.
    for (char *word = params; word != nullptr && *word != '\0';) {
        char *comma = std::strchr(word, ',');
        if (comma != nullptr) *comma = '\0';
        if (*word != '\0' && !apply_word(word, settings)) {
            std::fprintf(stderr, "IP6TUN: Unknown parameter '%s'\n", word);
            return 1;
        }
        word = comma != nullptr ? comma + 1 : nullptr;
    }
    return 0;
}

void geoip_open_databases(GeoContext *context) {
    context->geoip_v4 = nullptr;
    context->geoip_v6 = nullptr;
    if (context->geo_regular) {
        context->geoip_v4 = GeoIP_new(GEOIP_MMAP_CACHE);
        if (context->geoip_v4 == nullptr) fail_database("Error loading GeoIP v4 database\n");
    }
    if (context->geo_ip6tun) {
        context->geoip_v6 = GeoIP_open_type(GEOIP_COUNTRY_EDITION_V6, GEOIP_MMAP_CACHE);
        if (context->geoip_v6 == nullptr) fail_database("Error loading GeoIP v6 database\n");
    } else if (context->geo_regular) {
        // Outer lookups on, inner off: outer IPv6 flows still want countries,
        // so the IPv6 database is wanted too, but only as a best effort. When
        // it is missing those flows get none; the run goes on.
        context->geoip_v6 =
            GeoIP_open_type(GEOIP_COUNTRY_EDITION_V6, GEOIP_MMAP_CACHE | GEOIP_SILENCE);
        if (context->geoip_v6 == nullptr)
            std::fputs("IP6TUN: GeoIP v6 database not available, outer IPv6 flows get no "
                       "countries\n",
                       stderr);
    }
}

in6_addr geoip_ipv6_from_host_words(const uint8_t *stored) {
    in6_addr address;
    zembrat::ip6_from_record(stored, 0, address.s6_addr);
    return address;
}

void geoip_copy_code(char field[4], const char *code) {
    if (code == nullptr || code[0] == '\0') code = "-";
    // The field holds three characters and a zero, whatever the library hands back.
    size_t length = 0;
    while (length < 3 && code[length] != '\0') ++length;
    std::memcpy(field, code, length);
    field[length] = '\0';
}

void geoip_enrich(const GeoContext *context, const uint8_t *record, TunnelRecord *tunnel) {
    // The lookups return codes from the library's static tables: nothing is
    // allocated and, the databases being mapped, nothing is read from disk.
    if (context->geo_regular) {
        if (zembrat::record_field<uint8_t>(record, FR_IP_VERSION) == 4) {
            if (context->geoip_v4 != nullptr) {
                const auto src = zembrat::record_field<uint32_t>(record, FR_SRC_IP);
                const auto dst = zembrat::record_field<uint32_t>(record, FR_DST_IP4);
                geoip_copy_code(tunnel->geoip_regular_src,
                                GeoIP_country_code3_by_ipnum(context->geoip_v4, src));
                geoip_copy_code(tunnel->geoip_regular_dst,
                                GeoIP_country_code3_by_ipnum(context->geoip_v4, dst));
                tunnel->valid |= VALID_GEOIP_REGULAR;
            }
        } else if (context->geoip_v6 != nullptr) {
            // Null only with inner lookups off and the IPv6 database missing.
            const in6_addr src = geoip_ipv6_from_host_words(record + FR_SRC_IP);
            const in6_addr dst = geoip_ipv6_from_host_words(record + FR_DST_IP6);
            geoip_copy_code(tunnel->geoip_regular_src,
                            GeoIP_country_code3_by_ipnum_v6(context->geoip_v6, src));
            geoip_copy_code(tunnel->geoip_regular_dst,
                            GeoIP_country_code3_by_ipnum_v6(context->geoip_v6, dst));
            tunnel->valid |= VALID_GEOIP_REGULAR;
        }
    }

    if (context->geo_ip6tun && (tunnel->valid & VALID_ADDR6) && context->geoip_v6 != nullptr) {
        in6_addr src, dst;
        std::memcpy(src.s6_addr, tunnel->srcaddr6, sizeof src.s6_addr);
        std::memcpy(dst.s6_addr, tunnel->dstaddr6, sizeof dst.s6_addr);
        geoip_copy_code(tunnel->geoip_ip6tun_src,
                        GeoIP_country_code3_by_ipnum_v6(context->geoip_v6, src));
        geoip_copy_code(tunnel->geoip_ip6tun_dst,
                        GeoIP_country_code3_by_ipnum_v6(context->geoip_v6, dst));
        tunnel->valid |= VALID_GEOIP_IP6TUN;
    }
}
