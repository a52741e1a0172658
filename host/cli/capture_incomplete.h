#pragma once

namespace host {
// Set when a file reader of a plug-in said that libpcap could not read its
// capture file to the end (readers/pcap calls the host's
// zembrat_capture_incomplete, which sets it): the run then fails.
extern bool g_capture_incomplete;
}
