// capture_input_plugin: reads packets from a live interface or a capture
// file through libpcap and hands each, where libpcap delivered it, to the
// host's packet parser.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin_api/input_contract.h"
#include "plugin_api/plugin_api.h"
#include "readers/pcap/pcap_reader.h"

namespace {

constexpr int kSnapLength = 1500;

// The reader is the whole state: whether it reads a live interface or a
// file is in its operations. Allocated once, with the interface or file
// name behind it (the host's parameter string need not outlive init), and
// never freed once returned.
struct CaptureInputContext {
    zembrat::pcap_reader::Reader reader;
    CaptureInputContext *next;  // the contexts opened, for the end of the library
    char source[];
};

CaptureInputContext *g_opened = nullptr;

}  // namespace

extern "C" {

const int32_t plugin_type = PLUGIN_KIND_INPUT;  // exported by its declaration

// `extern`: a const object would otherwise have internal linkage in C++.
ZEMBRAT_EXPORT extern const PluginDescriptor pcap_input_desc;
const PluginDescriptor pcap_input_desc = {
    "input-pcap",
    "PCAP input plugin\n"
    "Parameter (one of the following):\n"
    " dev=name    name of the interface to monitor\n"
    " file=path   path to the local file to read as input",
    0,
};

ZEMBRAT_EXPORT const PluginDescriptor *plugin_input_desc(void) { return &pcap_input_desc; }

// The parameter string is one field and is not split: everything after the
// key, commas and blanks included, is the interface name or the file path.
ZEMBRAT_EXPORT void *plugin_input_init(char *params, void * /*registry*/, void * /*reserved*/,
                                       int32_t /*record_offset*/) {
    if (params == nullptr) {
        std::fprintf(stderr, "%s: Missing input specification\n", pcap_input_desc.name);
        return nullptr;
    }
    const bool live = std::strncmp(params, "dev=", 4) == 0;
    const bool file = !live && std::strncmp(params, "file=", 5) == 0;
    const char *source = live ? params + 4 : file ? params + 5 : params;
    const size_t source_size = std::strlen(source) + 1;
    auto *context =
        static_cast<CaptureInputContext *>(std::malloc(sizeof(CaptureInputContext) + source_size));
    if (context == nullptr) return nullptr;
    if (!live && !file) {
        std::fprintf(stderr, "%s: unknown parameter (%s)\n", pcap_input_desc.name, params);
        std::free(context);
        return nullptr;
    }
    std::memcpy(context->source, source, source_size);
    char errbuf[PCAP_ERRBUF_SIZE];
    errbuf[0] = '\0';
    const auto opened =
        live ? zembrat::pcap_reader::open_live(context->reader, context->source, kSnapLength,
                                               pcap_input_desc.name, errbuf)
             : zembrat::pcap_reader::open_file(context->reader, context->source,
                                               pcap_input_desc.name, errbuf);
    if (opened != zembrat::pcap_reader::Opened::ok) {
        if (opened == zembrat::pcap_reader::Opened::failed)
            std::fprintf(stderr, "Unable to init pcap: %s\n", errbuf);
        std::free(context);
        return nullptr;
    }
    context->next = g_opened;
    g_opened = context;
    return context;
}

// The host's result for the packet read (kDeclined included), or
// kPlainNoPacket when none was read. At the end of a file the reader's
// SIGQUIT is the only notice the host gets, since kPlainNoPacket also means
// an empty live read.
ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *ctx, void *record) {
    auto *context = static_cast<CaptureInputContext *>(ctx);
    zembrat::pcap_reader::Reader &reader = context->reader;
    const u_char *packet = reader.read(&reader);
    if (packet == nullptr) return zembrat::input::kPlainNoPacket;
    const uint64_t result = record_process_packet(packet, reader.header->caplen, record);
    // The count and the time go in after the parse: that is this plug-in's
    // documented order, not a guard. The stand-in host's parser neither reads
    // nor writes either field; the order is kept for a host whose parser
    // looks at the record, so that it sees what it always saw.
    zembrat::input::stamp_packet(record);
    zembrat::input::stamp_time(record, zembrat::pcap_reader::timestamp_ns(*reader.header));
    return result;
}

}  // extern "C"

// The plug-in has no shutdown entry point: the end of the library (the
// process's exit, after the host's summary, or an unload) is its shutdown,
// and runs the close operation of every reader it opened, which writes a
// live interface's drop counts.
[[gnu::destructor]] static void close_readers() {
    for (CaptureInputContext *c = g_opened; c != nullptr; c = c->next) c->reader.close(&c->reader);
}
