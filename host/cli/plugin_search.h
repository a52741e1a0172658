// Plug-ins by short name: `--input ip6tun` is the tunnel plug-in wherever
// the host finds it. A value with a '/' is a path and is used as given.
#pragma once

#include <string>
#include <vector>

namespace host {

// The folders a name is looked up in, in order: each of
// ZEMBRAT_PLUGIN_PATH (colon-separated), the host's own folder, and the
// plug-in folder of the installed tree relative to it (in the build tree,
// a folder of links to the plug-ins built).
std::vector<std::string> plugin_folders();

// The file of a plug-in named on the command line: a path as it stands; a
// name (ip6tun, capture, dmacard, or a file name with or without ".so")
// as the first file of that name in plugin_folders(). False with the
// folders searched in `error` when there is none.
bool find_plugin(const std::string &name_or_path, std::string &file, std::string &error);

}  // namespace host
