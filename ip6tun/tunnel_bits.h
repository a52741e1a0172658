/* The values of the bits in the tunnel plug-in's published bit fields
 * (TUN_TYPE, TUN_TEREDO_HDRS, TUN_TEREDO_TRLS), as the plug-in stores them
 * and as a host names them for people. One definition for both sides of the
 * contract, so the host never re-declares them. Usable from C and C++. */
#ifndef ZEMBRAT_IP6TUN_TUNNEL_BITS_H
#define ZEMBRAT_IP6TUN_TUNNEL_BITS_H

/* TUN_TYPE (the record's `mechanism`). Protocol 41 judges source and
 * destination apart, so 6to4, ISATAP and 6over4 may come two at a time. */
enum {
    MECH_TEREDO = 1,
    MECH_ISATAP = 2,
    MECH_6TO4 = 4,
    MECH_AYIYA = 8,
    MECH_6IN4 = 16,
    MECH_6OVER4 = 32
};

/* TUN_TEREDO_HDRS (`teredo_headers`). */
enum {
    TEREDO_HDR_ORIGIN = 1,
    TEREDO_HDR_AUTH = 2
};

/* TUN_TEREDO_TRLS (`teredo_trailers`), one bit per trailer type. */
enum {
    TRAILER_NONCE = 1,       /* type 1 */
    TRAILER_ALT_ADDRESS = 2, /* type 3 */
    TRAILER_ND_OPTION = 4,   /* type 4 */
    TRAILER_RANDOM_PORT = 8  /* type 5 */
};

#endif
