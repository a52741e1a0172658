// The host's zembrat_capture_incomplete, which the libpcap reader in the
// plug-ins calls, where a host defines it, after it has written libpcap's
// reason for a capture file it could not read to its end. Kept in the
// executable, like its `sleep`, so that the plug-ins bind to it; a file
// that ends early is then no longer a run that ends well.
#include "host/cli/capture_incomplete.h"

#include "plugin_api/plugin_api.h"

namespace host {
bool g_capture_incomplete = false;
}

extern "C" ZEMBRAT_EXPORT void zembrat_capture_incomplete(void) { host::g_capture_incomplete = true; }
