// The plug-ins of a run: the libraries the command line names, loaded,
// each kind's init in the order of the record's blocks, and the input
// kind's shutdown at the end. Every failure here has written its message
// and gives exit status 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/host_options.h"
#include "host/meter/flow_meter.h"
#include "host/meter/plugin_loader.h"
#include "host/services/field_registry.h"

namespace host {

// The input library first, then every --process library, each by name or
// path (plugin_search.h); the process kinds
// to run: the input library's own (unless --no-process), then each further
// library's, a library named twice once. 0, or the exit status.
int load_plugins(const Options &options, std::vector<PluginLibrary> &libraries,
                 std::vector<ProcessKind> &kinds);

// The input kind with the context its init returned, like ProcessPlugin
// for a process kind. It is shut down at the end of every run whose init
// succeeded, however the run ends.
class InputPlugin {
public:
    InputPlugin(const InputKind &kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    ~InputPlugin() { shutdown(); }
    InputPlugin(const InputPlugin &) = delete;
    InputPlugin &operator=(const InputPlugin &) = delete;

    // plugin_input_init with the parameter string (absent: null), the field
    // registry the kind registers its fields with and its block's offset. 0,
    // or the exit status. When the plug-in does not start, the host says so
    // with the reason it finds itself (start_reason.h) and, with `help`, the
    // plug-in's help text. After a shutdown it may be started again, on the
    // next file of the run.
    int init(const std::optional<std::string> &params, FieldRegistry &registry, int32_t offset,
             bool help = true);
    FlowInput flow_input() const { return {kind_.get_flow, context_}; }
    // plugin_input_shutdown, where the library has one, once; a failure is
    // said and fails the run. 0, or the exit status.
    int shutdown();

private:
    InputKind kind_;
    std::string path_;
    void *context_ = nullptr;
};

// plugin_process_init of every kind, each with the same parameter string.
// 0, or the exit status.
int init_processes(const std::vector<ProcessKind> &kinds, const std::string &params,
                   std::vector<ProcessPlugin> &processes);

}  // namespace host
