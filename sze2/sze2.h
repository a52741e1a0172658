/* The card library's interface as the plug-ins use it: open a device, subscribe
 * to DMA channels, start, read packets, decode the hardware header, close.
 * This stand-in emulates a card from capture files (see sze2/README.md). */
#ifndef ZEMBRAT_SZE2_H
#define ZEMBRAT_SZE2_H

#include <stdint.h>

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
 * header. Each out-pointer may be null. 0 on success; -1 (outputs null/0) for
 * a null or malformed delivery.
 * Hardware header (host byte order): byte 3 the channel (interface) number,
 * u32 at 4 the nanoseconds, u32 at 8 the seconds of the time stamp,
 * u32 at 12 the frame's length on the wire. */
SZE2_API int szedata_decode_packet(unsigned char *packet, unsigned char **data,
                                   unsigned char **hw_header, uint32_t *data_length,
                                   uint32_t *hw_header_length);

#ifdef __cplusplus
}
#endif

#endif
