// Input side of zembrat-ip6tun as the host sees it: the descriptor, the
// parameter string that selects the packet source, and the flow key of every
// packet. The parsing itself lives in ip6tun/decoding/frame_parse.h and the
// classifiers, the key's bytes and digest in ip6tun/decoding/flow_key.h.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin_api/input_contract.h"
#include "ip6tun/fields/field_getters.h"
#include "ip6tun/decoding/flow_key.h"
#include "ip6tun/decoding/frame_parse.h"
#include "ip6tun/decoding/parse_context.h"
#include "ip6tun/input_state.h"
#include "ip6tun/sources/sources.h"
#include "ip6tun/tunnel_record.h"

extern "C" {

// Input and process kinds.
const int32_t plugin_type = PLUGIN_KIND_INPUT | PLUGIN_KIND_PROCESS;

ZEMBRAT_EXPORT extern const PluginDescriptor ip6tun_input_plugin_desc;
const PluginDescriptor ip6tun_input_plugin_desc = {
    "input-ip6tun",
    "Version 0.1\nInput plugin processing tunneled IPv6 traffic\t\n One of input parameters "
    "(mandatory)\t \n\tpcap_if=interface    network interface using pcap\n\t  id=value           "
    "set interface ID (default = 0)\n\tpcap_file=file       pcap file using pcap\n\t  "
    "id=value           set interface ID (default = 0)\n\tdmacard=mask           bitmask of "
    "DMA channels\n\t  card=value         COMBO card to use (0-9), default 0\n\t  id=value    "
    "       common interface ID for all input interfaces, set automatically by default",
    sizeof(TunnelRecord),
};

}  // extern "C"

namespace {

constexpr char kDefaultDevicePath[] = "/dev/szedataII0";
// The longest device path the `card` key may build; one byte for the zero
// and one spare stay free in the 2000-byte field.
constexpr size_t kMaxDevicePath = 1998;
static_assert(kMaxDevicePath + 1 < DEVICE_PATH_SIZE);

// A tokenizer over the parameter string that splits it in place: a key is a
// run of characters other than "=", a value a run of characters other than
// ","; the delimiters before a run are skipped, and the one that ends a run is
// overwritten with a zero. So "a=b=c" gives key "a" and value "b=c", and
// ",id=3" after a value gives the key ",id" (keys are searched with "=" alone).
class ParamSplitter {
public:
    explicit ParamSplitter(char *text) : cursor_(text) {}

    char *next_key() { return next_run('='); }
    char *next_value() { return next_run(','); }

private:
    char *next_run(char delimiter) {
        while (*cursor_ == delimiter) ++cursor_;
        if (*cursor_ == '\0') return nullptr;
        char *start = cursor_;
        while (*cursor_ != '\0' && *cursor_ != delimiter) ++cursor_;
        if (*cursor_ == delimiter) *cursor_++ = '\0';
        return start;
    }

    char *cursor_;
};

// The form of a complete integer: optional leading white space, an optional
// sign, at least one decimal digit, and nothing after.
bool integer_syntax(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (std::isspace(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(*p)) return false;
    while (std::isdigit(*p)) ++p;
    return *p == '\0';
}

// A complete integer that fits in 64 bits signed; a longer one is refused
// rather than clamped, since its low 16 bits would silently become the id.
bool complete_integer(const char *text, long long &number) {
    if (!integer_syntax(text)) return false;
    errno = 0;
    long long n = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE) return false;
    number = n;
    return true;
}

struct SourceOps {
    ip6tun_open_fn open;
    ip6tun_read_fn read;
    ip6tun_close_fn close;
};
constexpr SourceOps kPcapIf{ip6tun_init_pcap_if, ip6tun_get_packet_pcap_if,
                            ip6tun_shutdown_pcap_if};
constexpr SourceOps kPcapFile{ip6tun_init_pcap_file, ip6tun_get_packet_pcap_file,
                              ip6tun_shutdown_uni};
constexpr SourceOps kDmacard{ip6tun_init_dmacard, ip6tun_get_packet_dmacard,
                             ip6tun_shutdown_dmacard};

// The input being configured while the parameter string is read.
struct Selection {
    ip6tun_open_fn open = nullptr;
    char *value = nullptr;  // private copy of the input key's value
};

enum class KeyResult { Ok, Failed };

// The `card` value's text (not its number) replaces the last character of the
// current path, so card=12 then card=4 gives .../szedataII14.
void replace_card_digit(char *device_path, const char *value) {
    size_t at = std::strlen(device_path);
    if (at > 0) --at;
    size_t n = std::strlen(value);
    if (n > kMaxDevicePath - at) n = kMaxDevicePath - at;
    std::memcpy(device_path + at, value, n);
    device_path[at + n] = '\0';
}

KeyResult select_input(TunnelInputContext *context, Selection &selection, const SourceOps &ops,
                       const char *value) {
    char *copy = strdup(value);
    if (copy == nullptr) return KeyResult::Failed;  // as a failed allocation: no message
    selection.open = ops.open;
    selection.value = copy;
    context->get_packet = ops.read;
    context->shutdown = ops.close;
    return KeyResult::Ok;
}

KeyResult apply_key(TunnelInputContext *context, Selection &selection, const char *key,
                    const char *value) {
    if (std::strcmp(key, "pcap_file") == 0) return select_input(context, selection, kPcapFile, value);
    if (std::strcmp(key, "pcap_if") == 0) return select_input(context, selection, kPcapIf, value);
    if (std::strcmp(key, "dmacard") == 0) {
        if (select_input(context, selection, kDmacard, value) != KeyResult::Ok)
            return KeyResult::Failed;
        context->interface_id = -1;  // taken from each packet's hardware header
        return KeyResult::Ok;
    }
    if (std::strcmp(key, "id") == 0) {
        long long id;
        if (!complete_integer(value, id)) {
            std::fputs("IP6TUN: id number must be a valid number!\n", stderr);
            return KeyResult::Failed;
        }
        context->interface_id = id;
        return KeyResult::Ok;
    }
    if (std::strcmp(key, "card") == 0) {
        // Only the text is used, so only its form is checked (any length of digits).
        if (!integer_syntax(value)) {
            std::fputs("IP6TUN: Card number must be a valid number!\n", stderr);
            return KeyResult::Failed;
        }
        replace_card_digit(context->device_path, value);
        return KeyResult::Ok;
    }
    std::fprintf(stderr, "IP6TUN: Unknown parameter '%s'\n", key);
    return KeyResult::Failed;
}

void *init(char *params, void *registry, int32_t record_offset) {
    auto *context = static_cast<TunnelInputContext *>(std::calloc(1, sizeof(TunnelInputContext)));
    if (context == nullptr) return nullptr;  // zeroed: interface id 0, no handles
    // Registered before the parameters are read; the registrations (and the
    // context they point to) stay whatever the rest of init does.
    plugin_input_getter_init(context, registry);
    std::memcpy(context->device_path, kDefaultDevicePath, sizeof kDefaultDevicePath);

    if (params == nullptr) {
        std::fputs("Parameters: \n", stderr);
        return nullptr;
    }
    context->shutdown = ip6tun_shutdown_uni;
    context->link_type = zembrat::kLinkEthernet;  // a card's; a libpcap source sets its own

    Selection selection;
    ParamSplitter split(params);
    char *key = split.next_key();
    const char *key_without_value = nullptr;
    while (key != nullptr) {
        char *value = split.next_value();
        if (value == nullptr) {
            key_without_value = key;
            break;
        }
        if (apply_key(context, selection, key, value) != KeyResult::Ok) return nullptr;
        key = split.next_key();
    }
    // No input beats a missing value: "id" alone reports the missing input.
    if (selection.open == nullptr) {
        std::fputs("IP6TUN: You must select an input\n", stderr);
        return nullptr;
    }
    if (key_without_value != nullptr) {
        std::fprintf(stderr, "IP6TUN: Parameter '%s' requires value\n", key_without_value);
        return nullptr;
    }
    if (selection.open(context, selection.value) != 0) return nullptr;

    context->record_offset = record_offset;
    ip6tun_input_record_offset = record_offset;
    return context;
}

}  // namespace

extern "C" {

ZEMBRAT_EXPORT const PluginDescriptor *plugin_input_desc(void) { return &ip6tun_input_plugin_desc; }

ZEMBRAT_EXPORT void *plugin_input_init(char *params, void *registry, void * /*reserved*/,
                                       int32_t record_offset) {
    try {
        return init(params, registry, record_offset);
    } catch (...) {  // nothing C++ crosses the boundary
        return nullptr;
    }
}

// One packet: zero the tunnel block, read, stamp the record, parse into a
// fresh context, and make the flow key of its parts, bit 63 set.
// kTunnelNoFlow (1) means no flow (no packet, or not taken); 0 is never
// returned.
ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *ctx, void *record) {
    auto *context = static_cast<TunnelInputContext *>(ctx);
    TunnelRecord *tunnel = tunnel_record_at(record, context->record_offset);
    // In two pieces: GCC writes 88 bytes at once with rep stos, slow to start
    // on every packet, and 64 + 24 with vector stores.
    static_assert(sizeof *tunnel == 64 + 24);
    std::memset(tunnel, 0, 64);
    std::memset(reinterpret_cast<uint8_t *>(tunnel) + 64, 0, 24);
    context->last_packet = nullptr;
    context->last_payload_offset = 0;
    context->last_length = 0;

    const uint8_t *packet = nullptr;
    PacketInfo info{};
    // The capture file's read is taken inline; it is the same operation.
    const int read = context->get_packet == ip6tun_get_packet_pcap_file
                         ? ip6tun::read_pcap_file(&packet, &info, context)
                         : context->get_packet(&packet, &info, context);
    if (read != 0) return zembrat::input::kTunnelNoFlow;

    zembrat::input::stamp_time(record, info.timestamp_ns);
    zembrat::input::stamp_packet(record);

    ParseContext parse(zembrat::ByteView(packet, info.captured_length), record, tunnel);
    int parsed = ip6tun_frame::parse_frame(parse, context->link_type);
    zembrat::input::stamp_interface(record, info.interface_id);
    if (parsed != 0) return zembrat::input::kTunnelNoFlow;

    context->last_packet = packet;
    context->last_payload_offset = parse.payload_offset;
    context->last_length = info.captured_length;
    return flow_key(parse.key);
}

ZEMBRAT_EXPORT const uint8_t *plugin_input_get_flow_packet(void *ctx, uint32_t *length_out,
                                                           uint32_t *payload_offset_out) {
    auto *context = static_cast<TunnelInputContext *>(ctx);
    if (length_out != nullptr) *length_out = context->last_length;
    if (payload_offset_out != nullptr) *payload_offset_out = context->last_payload_offset;
    return context->last_packet;
}

ZEMBRAT_EXPORT int plugin_input_shutdown(void *ctx) {
    auto *context = static_cast<TunnelInputContext *>(ctx);
    return context->shutdown(context);
}

}  // extern "C"
