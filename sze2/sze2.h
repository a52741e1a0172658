/* The card library's interface as the plug-ins use it: open a device, subscribe
 * to DMA channels, start, read packets, decode the hardware header, close.
 * This stand-in emulates a card from capture files (see sze2/README.md). */
#ifndef ZEMBRAT_SZE2_H
#define ZEMBRAT_SZE2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct szedata;

struct szedata *szedata_open(const char *device_path);
int szedata_close(struct szedata *handle);
/* `rx_mask`: bit i subscribes DMA channel i; `tx_mask` is the second mask. */
int szedata_subscribe3(struct szedata *handle, uint32_t *rx_mask, uint32_t *tx_mask);
int szedata_start(struct szedata *handle);
/* The next packet as the card delivered it (hardware header and data), or null. */
unsigned char *szedata_read_next(struct szedata *handle, uint32_t *length);
int szedata_decode_packet(unsigned char *packet, unsigned char **data, unsigned char **hw_header,
                          uint32_t *data_length, uint32_t *hw_header_length);

#ifdef __cplusplus
}
#endif

#endif
