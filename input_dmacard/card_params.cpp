/*
 * Turns the decimal text of the card, mask and interface id parameters into numbers. All three
 * parsers go through convert, then apply their own limits and report failure in their own way,
 * after a message on stderr. Text behind the digits draws only a warning, and the number before it
 * is used.
 */
#include "input_dmacard/card_params.h"

#include <cstdio>
#include <cstdlib>

#include "input_dmacard/dmacard_input.h"

namespace {

struct Converted {
    bool any_digits;     // false: nothing converted
    bool trailing;       // characters left after the number
    uint32_t value;      // low 32 bits of the conversion
};

Converted convert(const char *text) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul leaves end at text when it converts nothing, so "x" sets neither flag, while "3x"
    // gives 3 with trailing set.
    return Converted{end != text, end != text && *end != '\0', static_cast<uint32_t>(v)};
}

const char *name() { return dmacard_input_desc.name; }

}  // namespace

extern "C" {

uint32_t get_card_number(const char *text) {
    const Converted c = convert(text);
    if (!c.any_digits) {
        std::fprintf(stderr, "%s: Invalid card number specified\n", name());
        return UINT32_MAX;
    }
    if (c.trailing)
        std::fprintf(stderr, "%s: WARNING - Invalid card number specified, using %d\n", name(),
                     static_cast<int>(c.value));
    // plugin_input_init adds the result to '0' for the device path's last character, so it must be
    // a single digit.
    if (c.value > 9) {
        std::fprintf(stderr, "%s: Invalid card number specified (0-9 values enabled)\n", name());
        return UINT32_MAX;
    }
    return c.value;
}

uint32_t get_if_mask(const char *text) {
    const Converted c = convert(text);
    if (!c.any_digits) {
        std::fprintf(stderr, "%s: Invalid interface mask specified\n", name());
        return 0;
    }
    if (c.trailing)
        std::fprintf(stderr, "%s: WARNING - Invalid interface mask specified, using %d\n", name(),
                     static_cast<int>(c.value));
    // Zero must stay outside the range because the caller takes it for failure; "300x" gets the
    // warning above and then this error.
    if (c.value < 1 || c.value > 255) {
        std::fprintf(stderr, "%s: Invalid interface mask specified (1-255 values enabled)\n",
                     name());
        return 0;
    }
    return c.value;
}

int32_t get_if_id(const char *text, int *failed) {
    *failed = 0;
    const Converted c = convert(text);
    if (!c.any_digits) {
        std::fprintf(stderr, "%s: Invalid input interface ID specified\n", name());
        *failed = 1;
        return -1;
    }
    // No range check follows: "7x" warns, leaves failed at 0 and returns 7.
    if (c.trailing)
        std::fprintf(stderr, "%s: WARNING - Invalid input interface ID specified, using %d\n",
                     name(), static_cast<int>(c.value));
    // "-1" (and 4294967295) become -1: automatic, like any other negative id.
    return static_cast<int32_t>(c.value);
}

}  // extern "C"
