// Field registration and the formatting services that field callbacks hand
// their bytes to. In this host `buffer` is a byte buffer and `host_arg` its
// capacity in bytes.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "host/services/field_registry.h"
#include "plugin_api/plugin_api.h"

extern "C" {

// Registration is not on the per-packet path: a vector append is fine.
ZEMBRAT_EXPORT int getter_add(void *registry, const char *name, int32_t length, void *context,
                              field_validity_fn validity, field_value_length_fn value_length,
                              field_value_fill_fn value_fill, field_value_fill_fn value_fill_txt) {
    if (registry == nullptr || name == nullptr) return -1;
    try {
        static_cast<host::FieldRegistry *>(registry)->fields.push_back(
            {name, length, context, validity, value_length, value_fill, value_fill_txt});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

// Copies the field bytes [start, start + length) into the buffer, at most
// its capacity. Returns the bytes written, or -1 for bad arguments.
ZEMBRAT_EXPORT int record_universal_get(void *buffer, const void *field, int32_t start,
                                        int32_t length, int32_t host_arg, int32_t /*flags*/) {
    if (buffer == nullptr || field == nullptr || start < 0 || length < 0 || host_arg < 0) return -1;
    int32_t n = length < host_arg ? length : host_arg;
    std::memcpy(buffer, static_cast<const uint8_t *>(field) + start, size_t(n));
    return n;
}

// The field read as one unsigned number in network (big-endian) byte
// order, 1 to 8 bytes, written as zero-terminated decimal text. Network
// order because the fields published as numbers (inner ports) are stored
// as they came off the wire. Returns the text length, or -1 when the
// arguments are bad or the text and its zero do not fit.
ZEMBRAT_EXPORT int record_universal_get_txt_num(void *buffer, const void *field, int32_t start,
                                                int32_t length, int32_t host_arg) {
    if (buffer == nullptr || field == nullptr || start < 0 || length < 1 || length > 8 ||
        host_arg < 1)
        return -1;
    const auto *p = static_cast<const uint8_t *>(field) + start;
    uint64_t v = 0;
    for (int32_t i = 0; i < length; ++i) v = v << 8 | p[i];
    char text[24];
    int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    if (n < 0 || n >= host_arg) return -1;
    std::memcpy(buffer, text, size_t(n) + 1);
    return n;
}

// 4 bytes: dotted IPv4; 16 bytes: IPv6 text. The bytes are in wire order.
// Returns the text length, or -1 for another length or a short buffer.
ZEMBRAT_EXPORT int record_universal_get_txt_ip(void *buffer, const void *field, int32_t start,
                                               int32_t length, int32_t host_arg) {
    if (buffer == nullptr || field == nullptr || start < 0 || host_arg < 1) return -1;
    int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : -1;
    if (family < 0) return -1;
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(family, static_cast<const uint8_t *>(field) + start, text, sizeof text) == nullptr)
        return -1;
    size_t n = std::strlen(text);
    if (n >= size_t(host_arg)) return -1;
    std::memcpy(buffer, text, n + 1);
    return int(n);
}

}  // extern "C"
