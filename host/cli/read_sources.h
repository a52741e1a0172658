// What the short forms read: -r FILE (repeated, or a folder) and bare file
// arguments, or -i IFACE, turned into the parameter strings of the input
// plug-in loaded, one per input that the run starts in turn.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

// The files of the -r and bare arguments, in order: a file as given ("-"
// is standard input), a folder as the capture files in it (pcap or pcapng
// by their first bytes; hidden names and other files are skipped, and
// said) in name order, numbers in names by their value (as `ls -v`: a
// rotated dump, dump2, dump10). False with why when a folder holds none.
bool expand_read_arguments(const std::vector<std::string> &arguments, std::vector<std::string> &files,
                           std::string &error);

// The parameter strings for the input plug-in named `plugin` (its
// descriptor's name): the tunnel plug-in's pcap_file=/pcap_if=, the
// capture plug-in's file=/dev=. False with why when that plug-in does not
// read files or interfaces, or cannot be given this name.
bool short_form_params(const char *plugin, const std::vector<std::string> &files,
                       const std::optional<std::string> &interface, std::vector<std::string> &params,
                       std::string &error);

}  // namespace host
