// The tunnel input plug-in's parameter string, through plugin_input_init, with
// packet sources that touch no device: libpcap's open calls and the card
// library are replaced in this binary by stand-ins that record what they were
// asked and succeed or fail as the input says. Compared with a plain model of
// the key/value rules: the message, which source is opened with which value,
// the card path, the interface id, the record offset.
//
// Input: one control byte, then the parameter string (up to a zero byte).
//   bit 0: the source's open succeeds
//   bit 1: with an empty string, pass a null pointer instead
#include <pcap/pcap.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fake_pcap.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/stderr_capture.h"
#include "host/services/field_registry.h"
#include "ip6tun/fields/field_table.h"
#include "ip6tun/input_state.h"
#include "ip6tun/sources/sources.h"
#include "sze2/sze2.h"

namespace {

enum class Opened { None, Live, Offline, Card };
struct Calls {
    bool succeed = false;
    Opened opened = Opened::None;
    std::string value;
    int snaplen = 0, promisc = 0, timeout = 0;
    uint32_t rx_mask = 0, tx_mask = 0;
    bool subscribed = false, started = false, closed = false;
} calls;

alignas(16) char fake_handle[64];

}  // namespace

extern "C" {
struct szedata *szedata_open(const char *path) {
    calls.opened = Opened::Card;
    calls.value = path;
    return calls.succeed ? reinterpret_cast<struct szedata *>(fake_handle) : nullptr;
}
int szedata_subscribe3(struct szedata *, uint32_t *rx, uint32_t *tx) {
    calls.subscribed = true;
    calls.rx_mask = *rx;
    calls.tx_mask = *tx;
    return 0;
}
int szedata_start(struct szedata *) {
    calls.started = true;
    return 0;
}
unsigned char *szedata_read_next(struct szedata *, uint32_t *length) {
    if (length) *length = 0;
    return nullptr;
}
int szedata_decode_packet(unsigned char *, unsigned char **, unsigned char **, uint32_t *, uint32_t *) {
    return -1;
}
int szedata_close(struct szedata *handle) {
    FUZZ_CHECK(handle == reinterpret_cast<struct szedata *>(fake_handle));
    calls.closed = true;
    return 0;
}
}  // extern "C"

namespace {

// The documented rules, written out plainly.
struct Model {
    std::string message;          // empty: init reaches the open operation
    int source = -1;              // 0 pcap_file, 1 pcap_if, 2 dmacard
    std::string value;
    std::string device_path = "/dev/szedataII0";
    long long interface_id = 0;
};

bool integer_form(const std::string &v) {
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    const size_t digits = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    return i > digits && i == v.size();
}

// A dmacard value's channel mask: its leading decimal integer (blanks and a
// sign before the digits), modulo 2^32; 0 when it has no digits.
uint32_t mask_of(const std::string &v) {
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    const bool negative = i < v.size() && v[i] == '-';
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    uint32_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + uint32_t(v[i] - '0');
    return negative ? 0u - n : n;
}

Model model(const std::string &s, bool null_params) {
    Model m;
    if (null_params) {
        m.message = "Parameters: \n";
        return m;
    }
    size_t i = 0;
    auto run = [&](char delimiter, std::string &out) {
        while (i < s.size() && s[i] == delimiter) ++i;
        if (i >= s.size()) return false;
        const size_t start = i;
        while (i < s.size() && s[i] != delimiter) ++i;
        out = s.substr(start, i - start);
        if (i < s.size()) ++i;
        return true;
    };
    std::string key, value, missing;
    bool have_key = run('=', key);
    while (have_key) {
        if (!run(',', value)) {
            missing = key;
            break;
        }
        if (key == "pcap_file" || key == "pcap_if") {
            m.source = key == "pcap_file" ? 0 : 1;
            m.value = value;
        } else if (key == "dmacard") {
            m.source = 2;
            m.value = value;
            m.interface_id = -1;
        } else if (key == "id") {
            // The plug-in refuses a number beyond 64 bits rather than clamp it.
            errno = 0;
            const long long n = std::strtoll(value.c_str(), nullptr, 10);
            if (!integer_form(value) || errno == ERANGE) {
                m.message = "IP6TUN: id number must be a valid number!\n";
                return m;
            }
            m.interface_id = n;
        } else if (key == "card") {
            if (!integer_form(value)) {
                m.message = "IP6TUN: Card number must be a valid number!\n";
                return m;
            }
            m.device_path = (m.device_path.substr(0, m.device_path.size() - 1) + value).substr(0, 1998);
        } else {
            m.message = "IP6TUN: Unknown parameter '" + key + "'\n";
            return m;
        }
        have_key = run('=', key);
    }
    if (m.source < 0) m.message = "IP6TUN: You must select an input\n";
    else if (!missing.empty()) m.message = "IP6TUN: Parameter '" + missing + "' requires value\n";
    // A mask that selects no channel is refused before the card is opened.
    else if (m.source == 2 && mask_of(m.value) == 0)
        m.message = "IP6TUN: dmacard mask '" + m.value +
                    "' selects no DMA channel (a decimal number, bit i for channel i: 3 is channels 0 "
                    "and 1)\n";
    return m;
}

fuzz::StderrCapture capture;
constexpr int32_t kPreviousOffset = 4242;

// The plug-in never frees its context (the host owns it until the process
// ends); the harness does, once the case is checked, or millions of cases
// would fill the memory. The fields registered with it all name it.
void *registered_context(const host::FieldRegistry &registry) {
    void *c = registry.fields.empty() ? nullptr : registry.fields[0].context;
    for (const auto &f : registry.fields) FUZZ_CHECK(f.context == c);
    return c;
}

int one_case(const uint8_t *data, size_t size, host::FieldRegistry &registry);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return -1;
    host::FieldRegistry registry;
    const int rc = one_case(data, size, registry);
    std::free(registered_context(registry));
    return rc;
}

namespace {

int one_case(const uint8_t *data, size_t size, host::FieldRegistry &registry) {
    const uint8_t control = data[0];
    std::string text = fuzz::text_of(data + 1, size - 1);
    const bool null_params = text.empty() && (control & 2);
    calls = Calls{};
    calls.succeed = control & 1;
    fuzz::pcap_calls = fuzz::PcapCalls{};
    fuzz::pcap_calls.succeed = calls.succeed;
    const Model m = model(text, null_params);

    ip6tun_input_record_offset = kPreviousOffset;
    std::string writable = text;  // split in place by the plug-in
    capture.begin();
    auto *context = static_cast<TunnelInputContext *>(plugin_input_init(
        null_params ? nullptr : writable.data(), &registry, nullptr, fuzz::kTunnelOffset));
    const std::string message = capture.end();
    if (fuzz::pcap_calls.opened != fuzz::PcapOpened::None) {  // a libpcap source was opened
        calls.opened = fuzz::pcap_calls.opened == fuzz::PcapOpened::Live ? Opened::Live : Opened::Offline;
        calls.value = fuzz::pcap_calls.value;
    }

    FUZZ_CHECK(registry.fields.size() == kTunnelFieldCount);  // registered before the parameters are read
    if (context != nullptr) FUZZ_CHECK(registered_context(registry) == context);
    if (!m.message.empty()) {
        FUZZ_CHECK(context == nullptr);
        FUZZ_CHECK(message == m.message);
        FUZZ_CHECK(calls.opened == Opened::None);
        FUZZ_CHECK(ip6tun_input_record_offset == kPreviousOffset);
        return 0;
    }
    // The last input key given is opened, with a copy of its value.
    static const Opened expected_open[] = {Opened::Offline, Opened::Live, Opened::Card};
    FUZZ_CHECK(calls.opened == expected_open[m.source]);
    if (m.source == 1 && calls.succeed)  // a failed pcap_create sets nothing
        FUZZ_CHECK(fuzz::pcap_calls.snaplen == 1500 && fuzz::pcap_calls.promisc == 1 &&
                   fuzz::pcap_calls.timeout == 100 && fuzz::pcap_calls.nonblock == 1);
    if (m.source == 2) {
        FUZZ_CHECK(calls.value == m.device_path);
        FUZZ_CHECK(calls.value.size() <= 1998);
        if (calls.succeed)
            FUZZ_CHECK(calls.subscribed && calls.rx_mask == mask_of(m.value) && calls.tx_mask == 0 &&
                       calls.started);
    } else {
        FUZZ_CHECK(calls.value == m.value);
        FUZZ_CHECK(message.empty());  // the libpcap sources write nothing
    }
    if (!calls.succeed) {
        FUZZ_CHECK(context == nullptr);
        FUZZ_CHECK(ip6tun_input_record_offset == kPreviousOffset);
        return 0;
    }
    FUZZ_CHECK(context != nullptr);
    FUZZ_CHECK(context->interface_id == m.interface_id);
    FUZZ_CHECK(context->record_offset == fuzz::kTunnelOffset);
    FUZZ_CHECK(ip6tun_input_record_offset == fuzz::kTunnelOffset);
    FUZZ_CHECK(std::strlen(context->device_path) < DEVICE_PATH_SIZE);
    FUZZ_CHECK(context->device_path == m.device_path);
    static const ip6tun_read_fn expected_read[] = {ip6tun_get_packet_pcap_file, ip6tun_get_packet_pcap_if,
                                                   ip6tun_get_packet_dmacard};
    FUZZ_CHECK(context->get_packet == expected_read[m.source]);
    FUZZ_CHECK(plugin_input_shutdown(context) == 0);
    FUZZ_CHECK(calls.closed == (m.source == 2));
    return 0;
}

}  // namespace

// Contexts (and the copies init makes) are never freed by design.
extern "C" const char *__lsan_default_suppressions() { return "leak:plugin_input_init\n"; }
