// Value parsers of the card input plug-in's parameter string. Each converts
// its text as strtoul does in base 10 (leading blanks and a sign accepted,
// stopping at the first non-digit), keeps the low 32 bits, and writes its own
// messages, prefixed with the plug-in's name.
#pragma once

#include <cstdint>

extern "C" {

// Card number 0-9; -1 (all bits set) after a message when there is none.
uint32_t get_card_number(const char *text);
// Interface mask 1-255; 0 after a message when there is none.
uint32_t get_if_mask(const char *text);
// Any interface id; a negative one means "take it from each packet". Every
// value is a valid id, so failure is told through `failed` (set to 1 after
// the message), not through a marker value.
int32_t get_if_id(const char *text, int *failed);

}
