// The emulated card's delivery alone: open the card, subscribe the channels
// of MASK, start, and read and split every delivery until the read returns
// null, touching one byte per packet, as the card sources do before any
// parse. No clock of its own: scaling.sh preloads cli_shim.so, which times
// these reads exactly as it times the host's and then sends SIGINT, which
// only stops this loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sze2/sze2.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int) { g_stop = 1; }
}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: card_read_loop DEVICE MASK   (SZE2_EMULATION_DIR names the card)\n");
        return 2;
    }
    std::signal(SIGINT, on_stop);
    szedata *card = szedata_open(argv[1]);
    uint32_t rx = uint32_t(std::strtoul(argv[2], nullptr, 0)), tx = 0;
    if (!card || szedata_subscribe3(card, &rx, &tx) != 0 || szedata_start(card) != 0) {
        std::fprintf(stderr, "card_read_loop: cannot open and start %s\n", argv[1]);
        return 1;
    }
    unsigned sink = 0;
    while (!g_stop) {
        uint32_t length = 0;
        unsigned char *delivery = szedata_read_next(card, &length);
        if (!delivery) break;
        unsigned char *data = nullptr;
        uint32_t data_length = 0;
        if (szedata_decode_packet(delivery, &data, nullptr, &data_length, nullptr) == 0 && data_length)
            sink += data[data_length - 1];
    }
    szedata_close(card);
    return sink == 0xFFFFFFFF;  // keeps the touch from being optimised away
}
