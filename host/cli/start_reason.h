// Why an input did not start, as far as the host can find out itself. The
// tunnel plug-in's libpcap sources say nothing when their file or
// interface does not open (that silence is part of their contract), so
// the host, which passed the parameter string, asks libpcap about the same
// file or interface.
#pragma once

#include <string>

namespace host {

// libpcap's or the system's reason why the source named by `params` does
// not open for the input plug-in whose descriptor is named `plugin`, as a
// line to print; empty when the plug-in is one the host cannot ask for
// (the others write their own reasons), when the parameters name no file
// or interface, or when it opens after all.
std::string input_start_reason(const char *plugin, const std::string &params);

}  // namespace host
