/* The shared bit values read by a C compiler, as a plug-in written in C
 * would read them. Only compiled (tests/host/output/CMakeLists.txt). */
#include "ip6tun/tunnel_bits.h"

const unsigned tunnel_bits_from_c[] = {
    MECH_TEREDO,   MECH_ISATAP,         MECH_6TO4,         MECH_AYIYA,          MECH_6IN4,      MECH_6OVER4,
    TRAILER_NONCE, TRAILER_ALT_ADDRESS, TRAILER_ND_OPTION, TRAILER_RANDOM_PORT, TEREDO_HDR_ORIGIN, TEREDO_HDR_AUTH,
};
