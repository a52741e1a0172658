// Returns 0 on every call and touches no state.
extern "C" int sze2_placeholder_until_the_emulated_card_lands() { return 0; }
