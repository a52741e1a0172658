/* The plug-in contract: what the flow exporter exports to its plug-ins and
 * what every plug-in exports to the exporter. Usable from C and C++. */
#ifndef ZEMBRAT_PLUGIN_API_H
#define ZEMBRAT_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one export macro: everything else is built with hidden visibility. */
#define ZEMBRAT_EXPORT __attribute__((visibility("default")))

/* Kind bits of the exported `plugin_type`. */
#define PLUGIN_KIND_INPUT 1
#define PLUGIN_KIND_PROCESS 4

/* Three machine words, in this order. */
typedef struct PluginDescriptor {
    const char *name;
    const char *help;
    uintptr_t extension_size;
} PluginDescriptor;

/* ---- FlowRecord: offsets of the host fields the plug-ins touch (host order) ---- */
#define FR_TIME_FIRST 0    /* u64 ns */
#define FR_TIME_LAST 8     /* u64 ns */
#define FR_PACKETS 16      /* u32 */
#define FR_INTERFACE_ID 24 /* u16 */
#define FR_SRC_IP 32       /* u32 IPv4, or 16 bytes IPv6 as four host-order words */
#define FR_DST_IP4 36      /* u32 IPv4 */
#define FR_DST_IP6 48      /* 16 bytes IPv6 as four host-order words */
#define FR_IP_VERSION 72   /* u8 */
#define FR_PROTOCOL 80     /* u8 */
#define FR_SRC_PORT 82     /* u16 */
#define FR_DST_PORT 84     /* u16 */
#define FR_MAC_AREA_SIZE 12 /* source MAC, then destination MAC, at zembrat_mac_offset */

/* ---- Host services: left undefined in every plug-in, bound at load time ---- */

/* Offset of the 12-byte MAC area in every FlowRecord, or 0 when the host keeps none. */
extern uint64_t zembrat_mac_offset;

/* Parses a whole frame into `record`; a non-zero outer flow hash, or 0 when declined. */
uint64_t record_process_packet(const uint8_t *frame, uint32_t length, void *record);

/* Right after a successful record_process_packet: writes the payload offset
 * (from the frame start) through `offset`. `length` is not read by callers. */
int get_packet_data(uint32_t *length, uint32_t *offset);

/* Optional: the link type (a libpcap DLT_ number: 1 Ethernet, 113 and 276
 * Linux cooked v1 and v2) of the frames record_process_packet will be
 * handed from now on; 0 when the host parses such frames, non-zero (and
 * the type it had is kept) otherwise. Until told, a host parses Ethernet. A
 * host need not have it, so a plug-in looks it up by this name at run time
 * (dlsym) instead of leaving it undefined, and without it hands the host
 * Ethernet frames alone. */
typedef int (*record_link_type_fn)(int32_t link_type);
#define RECORD_LINK_TYPE_SERVICE "record_link_type"

/* Field callbacks; the registration's context comes first. */
typedef int (*field_validity_fn)(void *context, const void *record);
/* Value-length callbacks read no argument: the host may pass anything. */
typedef int (*field_value_length_fn)(void *context, const void *record);
typedef int (*field_value_fill_fn)(void *context, const void *record, void *buffer, int32_t host_arg);

int getter_add(void *registry, const char *name, int32_t length, void *context,
               field_validity_fn validity, field_value_length_fn value_length,
               field_value_fill_fn value_fill, field_value_fill_fn value_fill_txt);

/* Formatting services handed a field's bytes; `buffer` and `host_arg` are the
 * host's (in the stand-in host: an output buffer and its capacity). */
int record_universal_get(void *buffer, const void *field, int32_t start, int32_t length,
                         int32_t host_arg, int32_t flags);
int record_universal_get_txt_num(void *buffer, const void *field, int32_t start,
                                 int32_t length, int32_t host_arg);
int record_universal_get_txt_ip(void *buffer, const void *field, int32_t start,
                                int32_t length, int32_t host_arg);

/* ---- plugin_input_get_flow: what one call returns and leaves in the record ----
 *
 * One call reads at most one packet and fills the FlowRecord it is given.
 * Its result:
 *
 *   0          no flow, from a plain input (capture, card): it read no
 *              packet, or record_process_packet declined the packet it read
 *              (the host's own 0, passed on). The tunnel input never returns 0.
 *   1          no flow, from the tunnel input: it read no packet, or the
 *              packet was not taken (not IPv4 or IPv6 behind the framing, cut
 *              short, or declined by the host's parser). record_process_packet
 *              never returns 1, nor 0 for a packet it takes: its hashes are
 *              moved up past both.
 *   2 or more  a flow key: a plain input's is the host's outer flow hash,
 *              passed on unchanged; the tunnel input's has bit 63 set.
 *              Packets of one flow get equal keys.
 *
 * "No packet": a live interface delivered nothing within its read time-out
 * (100 ms), or a card had nothing ready; or a capture file is over (or
 * damaged, which is reported once and ends it as well). At the end of a file
 * the reader waits 5 s, raises SIGQUIT in its own process, waits 5 s more
 * and then reports no packet, on that call and on every later one: the file
 * is not rewound. The signal is the host's only notice of the end, since the
 * result is the same as a quiet live read's. A live interface that
 * disappears is reported once, with one call that reports no packet at
 * once, and from the next call on ends the same way as a file.
 *
 * The record afterwards:
 *   no packet   untouched (the tunnel input zeroes only its own extension
 *               block, at record_offset).
 *   a packet    time_first = time_last = the packet's time and packets = 1,
 *               whether it was taken or not; interface_id from the card and
 *               the tunnel inputs (the capture input leaves it to the host's
 *               parser); whatever record_process_packet wrote, and from the
 *               tunnel input the MAC area once the framing was read. The
 *               tunnel input fills its extension block only for a key (it is
 *               all zero otherwise).
 * So the result alone does not tell "no packet" from "not taken"; a caller
 * that zeroed the record before the call tells them by packets = 1.
 * plugin_api/input_contract.h gives these rules their names. */

/* ---- Entry points, as the host resolves them by name ---- */
typedef const PluginDescriptor *(*plugin_desc_fn)(void);
typedef void *(*plugin_input_init_fn)(char *params, void *registry, void *reserved,
                                      int32_t record_offset);
typedef uint64_t (*plugin_input_get_flow_fn)(void *context, void *record);
typedef const uint8_t *(*plugin_input_get_flow_packet_fn)(void *context, uint32_t *length_out,
                                                          uint32_t *payload_offset_out);
typedef int (*plugin_input_shutdown_fn)(void *context);
typedef void *(*plugin_process_init_fn)(char *params);
typedef void (*plugin_process_create_fn)(void *context, void *record);
typedef void (*plugin_process_update_fn)(void *context, void *target, const void *source);
typedef void (*plugin_process_release_fn)(void *context);

/* Declarations a plug-in defines (each defines the ones of its kinds). */
ZEMBRAT_EXPORT extern const int32_t plugin_type;

ZEMBRAT_EXPORT const PluginDescriptor *plugin_input_desc(void);
ZEMBRAT_EXPORT void *plugin_input_init(char *params, void *registry, void *reserved,
                                       int32_t record_offset);
ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *context, void *record);
ZEMBRAT_EXPORT const uint8_t *plugin_input_get_flow_packet(void *context, uint32_t *length_out,
                                                           uint32_t *payload_offset_out);
ZEMBRAT_EXPORT int plugin_input_shutdown(void *context);

ZEMBRAT_EXPORT const PluginDescriptor *plugin_process_desc(void);
ZEMBRAT_EXPORT void *plugin_process_init(char *params);
ZEMBRAT_EXPORT void plugin_process_create(void *context, void *record);
ZEMBRAT_EXPORT void plugin_process_update(void *context, void *target, const void *source);
ZEMBRAT_EXPORT void plugin_process_release(void *context);

#ifdef __cplusplus
}
#endif

#endif
