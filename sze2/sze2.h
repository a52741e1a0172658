/* The card library's interface as the plug-ins use it: open a device, subscribe
 * to DMA channels, start, read packets, decode the hardware header, close.
 * This stand-in emulates a card from capture files (see sze2/README.md). */
#ifndef ZEMBRAT_SZE2_H
#define ZEMBRAT_SZE2_H

#include <stdint.h>
#include <string.h>

#ifndef SZE2_API
#define SZE2_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct szedata;

/* A handle for the device node `device_path`, or null when there is no such card. */
SZE2_API struct szedata *szedata_open(const char *device_path);
/* Stops the device and frees the handle; 0, or -1 for a null handle. */
SZE2_API int szedata_close(struct szedata *handle);
/* `rx_mask`: bit i subscribes DMA channel i; `tx_mask` is the second mask.
 * 0 on success. On success both masks are written back with what the card
 * granted. The subscription takes effect at the next szedata_start. */
SZE2_API int szedata_subscribe3(struct szedata *handle, uint32_t *rx_mask, uint32_t *tx_mask);
/* Starts delivery on the subscribed channels, from their first packet; 0 on success. */
SZE2_API int szedata_start(struct szedata *handle);
/* The next packet as the card delivered it (hardware header and data), or null
 * when none is ready. The bytes stay valid until the next read or close on the
 * handle; `length`, when not null, receives the size of the whole delivery. */
SZE2_API unsigned char *szedata_read_next(struct szedata *handle, uint32_t *length);
/* Splits a delivery from szedata_read_next into its packet data and hardware
 * header (layout below). Each out-pointer may be null. 0 on success; -1
 * (outputs null/0) for a null or malformed delivery. */
SZE2_API int szedata_decode_packet(unsigned char *packet, unsigned char **data,
                                   unsigned char **hw_header, uint32_t *data_length,
                                   uint32_t *hw_header_length);

/* The card's hardware header beside every packet: byte offsets from its
 * start, integers in host byte order. */
enum {
    SZE2_HW_INTERFACE_AT = 3,     /* u8: the card interface (DMA channel) that received it */
    SZE2_HW_NANOSECONDS_AT = 4,   /* u32: nanoseconds of the time stamp */
    SZE2_HW_SECONDS_AT = 8,       /* u32: seconds of the time stamp */
    SZE2_HW_WIRE_LENGTH_AT = 12,  /* u32: the frame's length on the wire (not read by readers) */
    SZE2_HW_READ_LENGTH = 12      /* the fields a reader needs end here */
};

/* What a packet reader takes from a hardware header. */
struct sze2_hw_fields {
    uint64_t timestamp_ns; /* seconds * 10^9 + nanoseconds, in 64 bits */
    uint8_t interface_id;
};

/* The one decoder of a hardware header for every reader: 0 with `out`
 * filled, or -1 when the header is absent or too short to hold the fields
 * (only a library breaking its own format hands such a header back; the
 * packet then has no time and no interface, and a reader drops it with a
 * message rather than invent zeros). */
static inline int sze2_hw_decode(const unsigned char *hw, uint32_t hw_length,
                                 struct sze2_hw_fields *out) {
    uint32_t seconds, nanoseconds;
    if (hw == NULL || hw_length < SZE2_HW_READ_LENGTH) return -1;
    memcpy(&seconds, hw + SZE2_HW_SECONDS_AT, sizeof seconds);
    memcpy(&nanoseconds, hw + SZE2_HW_NANOSECONDS_AT, sizeof nanoseconds);
    out->timestamp_ns = (uint64_t)seconds * 1000000000u + nanoseconds;
    out->interface_id = hw[SZE2_HW_INTERFACE_AT];
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif
