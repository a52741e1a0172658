// The capture input plug-in's parameter string, through plugin_input_init,
// with libpcap's open calls replaced in this binary by stand-ins that record
// what they were asked (no interface or file is touched). Checked against the
// documented rules: the message, which open is made with which name.
//
// Input: one control byte, then the parameter string (up to a zero byte).
//   bit 0: the open succeeds
//   bit 1: with an empty string, pass a null pointer instead
#include <pcap/pcap.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fake_pcap.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/stderr_capture.h"
#include "plugin_api/plugin_api.h"

namespace {
using fuzz::pcap_calls;
using Opened = fuzz::PcapOpened;
}  // namespace

extern "C" {
// The only allocation is the context, which the host owns once returned.
const char *__lsan_default_suppressions() { return "leak:plugin_input_init\n"; }
}

namespace {
fuzz::StderrCapture capture;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return -1;
    const uint8_t control = data[0];
    const std::string text = fuzz::text_of(data + 1, size - 1);
    const bool null_params = text.empty() && (control & 2);
    pcap_calls = fuzz::PcapCalls{};
    pcap_calls.succeed = control & 1;
    std::string copy = text;

    capture.begin();
    void *context = plugin_input_init(null_params ? nullptr : copy.data(), nullptr, nullptr, 0);
    const std::string message = capture.end();

    FUZZ_CHECK(copy == text);  // this plug-in does not split its string
    if (null_params) {
        FUZZ_CHECK(context == nullptr && pcap_calls.opened == Opened::None);
        FUZZ_CHECK(message == "input-pcap: Missing input specification\n");
        return 0;
    }
    Opened expected = Opened::None;
    std::string name;
    if (text.compare(0, 4, "dev=") == 0) {
        expected = Opened::Live;
        name = text.substr(4);
    } else if (text.compare(0, 5, "file=") == 0) {
        expected = Opened::Offline;
        name = text.substr(5);
    }
    FUZZ_CHECK(pcap_calls.opened == expected);
    if (expected == Opened::None) {
        FUZZ_CHECK(context == nullptr);
        FUZZ_CHECK(message == "input-pcap: unknown parameter (" + text + ")\n");
        return 0;
    }
    FUZZ_CHECK(pcap_calls.value == name);  // everything after the key, commas included
    if (expected == Opened::Live && pcap_calls.succeed)  // a failed pcap_create sets nothing
        FUZZ_CHECK(pcap_calls.snaplen == 1500 && pcap_calls.promisc == 1 &&
                   pcap_calls.timeout == 100 && pcap_calls.nonblock == 1);
    if (pcap_calls.succeed) {
        FUZZ_CHECK(context != nullptr && message.empty());
    } else {
        FUZZ_CHECK(context == nullptr);
        FUZZ_CHECK(message == std::string("Unable to init pcap: ") + fuzz::kPcapReason + "\n");
    }
    return 0;
}
