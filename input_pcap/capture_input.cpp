// capture_input_plugin: reads packets from a live interface or a capture
// file through libpcap and hands each, where libpcap delivered it, to the
// host's packet parser.
#include <pcap/pcap.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "plugin_api/pcap_reader.h"
#include "plugin_api/plugin_api.h"
#include "plugin_api/record_field.h"

namespace {

constexpr int kSnapLength = 1500;
constexpr unsigned kEndOfFileWait = 5;  // seconds, before and after SIGQUIT

enum CaptureMode : int32_t { kModeLive = 0, kModeFile = 1 };

struct CaptureInputContext {
    pcap_t *handle;
    int32_t mode;
    zembrat::pcap_reader::FileReadState file;  // file mode only
};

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

}  // extern "C"

namespace {

// The plug-in has no shutdown entry point, so the live handles are listed
// when opened and their drop counts written when the library goes: at the
// process's exit (after the host's summary) or when it is unloaded. The list
// is made at the first live open, so its destructor is registered then and
// a run on a file registers nothing.
class LiveHandles {
public:
    static void add(pcap_t *handle, const char *device) {
        static LiveHandles all;
        all.handles_.emplace_back(handle, device);
    }
    ~LiveHandles() {
        for (const auto &[handle, device] : handles_)
            zembrat::pcap_reader::report_drops(handle, pcap_input_desc.name, device.c_str());
    }

private:
    std::vector<std::pair<pcap_t *, std::string>> handles_;
};

}  // namespace

extern "C" {

// The parameter string is one field and is not split: everything after the
// key, commas and blanks included, is the interface name or the file path.
ZEMBRAT_EXPORT void *plugin_input_init(char *params, void * /*registry*/, void * /*reserved*/,
                                       int32_t /*record_offset*/) {
    if (params == nullptr) {
        std::fprintf(stderr, "%s: Missing input specification\n", pcap_input_desc.name);
        return nullptr;
    }
    auto *context = static_cast<CaptureInputContext *>(std::malloc(sizeof(CaptureInputContext)));
    if (context == nullptr) return nullptr;
    char errbuf[PCAP_ERRBUF_SIZE];
    errbuf[0] = '\0';
    context->file = {};
    const char *source = nullptr;
    if (std::strncmp(params, "dev=", 4) == 0) {
        context->mode = kModeLive;
        source = params + 4;
        context->handle = zembrat::pcap_reader::open_live(source, kSnapLength, errbuf);
    } else if (std::strncmp(params, "file=", 5) == 0) {
        context->mode = kModeFile;
        source = params + 5;
        context->handle = pcap_open_offline(source, errbuf);
    } else {
        std::fprintf(stderr, "%s: unknown parameter (%s)\n", pcap_input_desc.name, params);
        std::free(context);
        return nullptr;
    }
    if (context->handle == nullptr) {
        std::fprintf(stderr, "Unable to init pcap: %s\n", errbuf);
        std::free(context);
        return nullptr;
    }
    if (!zembrat::pcap_reader::accept_link_type(context->handle, pcap_input_desc.name, source)) {
        std::free(context);
        return nullptr;
    }
    if (context->mode == kModeLive) {
        try {
            LiveHandles::add(context->handle, source);
        } catch (...) {  // no room to list it: the capture runs, its drops go unreported
        }
    }
    return context;
}

// Returns the host's result for the packet read (0 included), or 0 when
// none was read. At the end of a file the SIGQUIT is the only notice the
// host gets, since 0 also means an empty live read.
ZEMBRAT_EXPORT uint64_t plugin_input_get_flow(void *ctx, void *record) {
    auto *context = static_cast<CaptureInputContext *>(ctx);
    pcap_pkthdr header;
    const u_char *packet =
        context->mode == kModeFile
            ? zembrat::pcap_reader::next_file_packet(context->handle, context->file, &header,
                                                     pcap_input_desc.name)
            : zembrat::pcap_reader::next_live_packet(context->handle, &header);
    if (packet == nullptr) {
        if (context->mode == kModeFile) {
            sleep(kEndOfFileWait);
            raise(SIGQUIT);
            sleep(kEndOfFileWait);
        }
        return 0;
    }
    uint64_t result = record_process_packet(packet, header.caplen, record);
    // Stamped after the parse, so the host's parser cannot overwrite them.
    uint64_t ns = uint64_t(header.ts.tv_sec) * 1000000000ULL + uint64_t(header.ts.tv_usec) * 1000ULL;
    zembrat::set_record_field<uint32_t>(record, FR_PACKETS, 1);
    zembrat::set_record_field<uint64_t>(record, FR_TIME_FIRST, ns);
    zembrat::set_record_field<uint64_t>(record, FR_TIME_LAST, ns);
    return result;
}

}  // extern "C"

