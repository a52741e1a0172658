// Loading a plug-in library by path and resolving its entry points by name.
#pragma once

#include <string>

#include "plugin_api/plugin_api.h"

namespace host {

struct InputKind {
    plugin_desc_fn desc = nullptr;
    plugin_input_init_fn init = nullptr;
    plugin_input_get_flow_fn get_flow = nullptr;
    plugin_input_shutdown_fn shutdown = nullptr;  // null: the library has none
};

struct ProcessKind {
    plugin_desc_fn desc = nullptr;
    plugin_process_init_fn init = nullptr;
    plugin_process_create_fn create = nullptr;
    plugin_process_update_fn update = nullptr;
};

struct PluginLibrary {
    std::string path;
    void *handle = nullptr;
    int32_t type = 0;
    InputKind input;      // resolved when type has PLUGIN_KIND_INPUT
    ProcessKind process;  // resolved when type has PLUGIN_KIND_PROCESS
    bool has_input() const { return (type & PLUGIN_KIND_INPUT) != 0; }
    bool has_process() const { return (type & PLUGIN_KIND_PROCESS) != 0; }
};

// Opens the library and resolves plugin_type and the entry points of each
// kind it declares. False with a reason in `error` when any is missing.
bool load_plugin(const std::string &path, PluginLibrary &out, std::string &error);

// A parameter string a plug-in may write into: plug-ins split theirs in
// place and may keep pointers into it, so every copy lives until the
// process ends.
char *writable_copy(const std::string &s);

}  // namespace host
