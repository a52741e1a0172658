// The card input plug-in's parameter string, through plugin_input_init, with
// the card library replaced in this binary by stand-ins that record the device
// path and the masks (no device is touched). Checked against a plain model of
// the documented rules, messages included.
//
// Input: one control byte, then the parameter string (up to a zero byte).
//   bit 0: the card opens; bit 1: subscribing fails; bit 2: starting fails
//   bit 3: with an empty string, pass a null pointer instead
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "fuzz/stderr_capture.h"
#include "input_dmacard/dmacard_input.h"
#include "sze2/sze2.h"

namespace {
struct Calls {
    bool open_ok = false, subscribe_fails = false, start_fails = false;
    bool opened = false, subscribed = false, started = false, closed = false;
    std::string path;
    uint32_t rx = 0, tx = 0;
} calls;
alignas(16) char fake_handle[64];
}  // namespace

extern "C" {
struct szedata *szedata_open(const char *path) {
    calls.opened = true;
    // Copied into a string, so the later comparison does not depend on how long the caller keeps
    // its buffer.
    calls.path = path;
    return calls.open_ok ? reinterpret_cast<struct szedata *>(fake_handle) : nullptr;
}
int szedata_subscribe3(struct szedata *handle, uint32_t *rx, uint32_t *tx) {
    FUZZ_CHECK(handle == reinterpret_cast<struct szedata *>(fake_handle));
    calls.subscribed = true;
    calls.rx = *rx;
    calls.tx = *tx;
    return calls.subscribe_fails ? -1 : 0;
}
int szedata_start(struct szedata *) {
    calls.started = true;
    return calls.start_fails ? -1 : 0;
}
// This target only runs the init call, so the packet functions just satisfy the linker and report
// no data.
unsigned char *szedata_read_next(struct szedata *, uint32_t *) { return nullptr; }
int szedata_decode_packet(unsigned char *, unsigned char **, unsigned char **, uint32_t *, uint32_t *) {
    return -1;
}
int szedata_close(struct szedata *) {
    calls.closed = true;
    return 0;
}
// Contexts returned on success are never freed here; without this the leak checker would report
// them as findings.
const char *__lsan_default_suppressions() { return "leak:plugin_input_init\n"; }
}

namespace {

// strtoul in base 10, low 32 bits; whether anything was converted, whether
// characters were left.
struct Number {
    bool digits;
    bool trailing;
    uint32_t value;
};
// "3x" gives digits, trailing and 3; "abc" and "" give no digits, and then trailing stays false,
// so they count as invalid rather than as a warning. strtoul accepts a minus sign, so "-1" becomes
// 0xFFFFFFFF.
Number number(const std::string &text) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    const bool digits = end != text.c_str();
    return {digits, digits && *end != '\0', static_cast<uint32_t>(v)};
}

// The initial values are the settings expected when a key is absent. A repeated key overwrites the
// earlier value.
struct Model {
    std::string messages;
    bool fails_in_parse = false;
    std::string path = "/dev/szedataII0";
    uint32_t mask = 255;
    int32_t if_id = -1;
};

const std::string kName = "input-dmacard";

Model model(const std::string &s, bool null_params) {
    Model m;
    if (null_params) return m;
    size_t i = 0;
    // With "if=3,,id=7" (size 10) the fields are "if=3", an empty one that is skipped, and "id=7";
    // i then becomes 11 and the loop ends. An empty string yields one empty field, hence the
    // defaults.
    while (i <= s.size()) {
        size_t comma = s.find(',', i);
        if (comma == std::string::npos) comma = s.size();
        const std::string field = s.substr(i, comma - i);
        i = comma + 1;
        if (field.empty()) continue;
        auto parse = [&](const std::string &text, const char *what, bool ranged, uint32_t lo, uint32_t hi,
                         const char *range) -> bool {
            const Number n = number(text);
            if (!n.digits) {
                m.messages += kName + ": Invalid " + what + " specified\n";
                return false;
            }
            // The warning comes before the range check, so "card=12x" produces two messages: the
            // warning with 12, then the refusal. The number is printed signed.
            if (n.trailing)
                m.messages += kName + ": WARNING - Invalid " + what + " specified, using " +
                              std::to_string(static_cast<int32_t>(n.value)) + "\n";
            // The comparison is unsigned, so "if=-1" is seen as 4294967295 and refused.
            if (ranged && (n.value < lo || n.value > hi)) {
                m.messages += kName + ": Invalid " + what + " specified (" + range + " values enabled)\n";
                return false;
            }
            return true;
        };
        if (field.compare(0, 5, "card=") == 0) {
            // The comma expression sets the flag, then returns the model with any messages from
            // earlier fields.
            if (!parse(field.substr(5), "card number", true, 0, 9, "0-9")) return m.fails_in_parse = true, m;
            // The range check guarantees one digit, so replacing the last character is enough:
            // "card=3" gives "/dev/szedataII3".
            m.path.back() = static_cast<char>('0' + number(field.substr(5)).value);
        } else if (field.compare(0, 3, "if=") == 0) {
            if (!parse(field.substr(3), "interface mask", true, 1, 255, "1-255")) return m.fails_in_parse = true, m;
            m.mask = number(field.substr(3)).value;
        } else if (field.compare(0, 3, "id=") == 0) {
            // Every converted value is an id (negative: from each packet).
            if (!parse(field.substr(3), "input interface ID", false, 0, 0, "")) return m.fails_in_parse = true, m;
            m.if_id = static_cast<int32_t>(number(field.substr(3)).value);
        } else {
            m.messages += kName + ": unknown parameter (" + field + ")\n";
            m.fails_in_parse = true;
            return m;
        }
    }
    return m;
}

fuzz::StderrCapture capture;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return -1;
    const uint8_t control = data[0];
    const std::string text = fuzz::text_of(data + 1, size - 1);
    const bool null_params = text.empty() && (control & 8);
    calls = Calls{};
    calls.open_ok = control & 1;
    calls.subscribe_fails = control & 2;
    calls.start_fails = control & 4;
    Model m = model(text, null_params);

    std::string copy = text;
    capture.begin();
    auto *context = static_cast<CardInputContext *>(
        plugin_input_init(null_params ? nullptr : copy.data(), nullptr, nullptr, 0));
    const std::string message = capture.end();

    // A bad string must be refused before the device is opened, even if earlier fields were valid.
    if (m.fails_in_parse) {
        FUZZ_CHECK(context == nullptr && !calls.opened);
        FUZZ_CHECK(message == m.messages);
        return 0;
    }
    FUZZ_CHECK(calls.opened && calls.path == m.path);
    if (!calls.open_ok) {
        m.messages += kName + ": szedata_open failed\n";
    } else {
        FUZZ_CHECK(calls.subscribed && calls.rx == m.mask && calls.tx == 0);
        // A failed subscribe hides the start outcome: with both failure bits set, only the
        // subscribe message is expected.
        if (calls.subscribe_fails) m.messages += kName + ": szedata subscribe failed\n";
        else if (calls.start_fails) m.messages += kName + ": szedata start failed\n";
        FUZZ_CHECK(calls.started == !calls.subscribe_fails);
    }
    // Compared once all stages are added, so parse warnings must come first, followed by at most
    // one device failure.
    FUZZ_CHECK(message == m.messages);
    const bool started = calls.open_ok && !calls.subscribe_fails && !calls.start_fails;
    FUZZ_CHECK((context != nullptr) == started);
    if (context) {
        FUZZ_CHECK(context->handle == reinterpret_cast<struct szedata *>(fake_handle));
        FUZZ_CHECK(context->if_id == m.if_id);
    }
    return 0;
}
