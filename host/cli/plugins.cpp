#include "host/cli/plugins.h"

#include <cstdio>

#include "host/cli/exit_status.h"
#include "host/cli/plugin_search.h"
#include "host/cli/start_reason.h"

namespace host {

namespace {

// A plug-in whose init returned null has written its own message, if it
// has one; the host adds the reason it found itself, if any, and the help
// text that says which parameters the plug-in takes.
int init_failed(const std::string &what, const PluginDescriptor *desc, const std::string &reason = "",
                bool help = true) {
    fail(what + " did not start");
    if (!reason.empty()) std::fprintf(stderr, "zembrat-host: %s\n", reason.c_str());
    if (help && desc != nullptr && desc->help != nullptr && *desc->help != 0)
        std::fprintf(stderr, "its help (%s):\n%s\n", desc->name ? desc->name : "", desc->help);
    return ExitStatus::kFailed;
}

// A plug-in named on the command line, found by name or taken as a path.
bool load_named(const std::string &name, PluginLibrary &library, std::string &error) {
    std::string file;
    if (!find_plugin(name, file, error)) return false;
    if (load_plugin(file, library, error)) return true;
    error = file + ": " + error;
    return false;
}

}  // namespace

int load_plugins(const Options &o, std::vector<PluginLibrary> &libraries, std::vector<ProcessKind> &kinds) {
    std::string error;
    libraries.resize(1 + o.processes.size());
    if (!load_named(o.input, libraries[0], error)) return fail(error);
    if (!libraries[0].has_input()) return fail(libraries[0].path + " has no input kind");
    if (libraries[0].has_process() && !o.no_process) kinds.push_back(libraries[0].process);
    for (size_t i = 0; i < o.processes.size(); ++i) {
        PluginLibrary &lib = libraries[i + 1];
        if (!load_named(o.processes[i], lib, error)) return fail(error);
        if (!lib.has_process()) return fail(lib.path + " has no process kind");
        // The same library named twice is one plug-in (dlopen shares the handle).
        bool seen = false;
        for (const auto &k : kinds) seen = seen || k.init == lib.process.init;
        if (!seen) kinds.push_back(lib.process);
    }
    return 0;
}

int InputPlugin::init(const std::optional<std::string> &params, FieldRegistry &registry, int32_t offset,
                      bool help) {
    char *writable = params ? writable_copy(*params) : nullptr;
    context_ = kind_.init(writable, &registry, nullptr, offset);
    if (context_ != nullptr) return 0;
    const PluginDescriptor *desc = kind_.desc();
    // Asked with the string as given: the plug-in may have split its copy.
    const std::string reason = params ? input_start_reason(desc ? desc->name : nullptr, *params) : "";
    return init_failed("input plug-in " + path_, desc, reason, help);
}

int InputPlugin::shutdown() {
    if (context_ == nullptr || kind_.shutdown == nullptr) return 0;
    const int rc = kind_.shutdown(context_);
    context_ = nullptr;
    if (rc == 0) return 0;
    std::fprintf(stderr, "zembrat-host: plugin_input_shutdown of %s returned %d\n", path_.c_str(), rc);
    return ExitStatus::kFailed;
}

int init_processes(const std::vector<ProcessKind> &kinds, const std::string &params,
                   std::vector<ProcessPlugin> &processes) {
    for (const auto &k : kinds) {
        void *context = k.init(writable_copy(params));
        if (context == nullptr) return init_failed(std::string("process plug-in ") + k.desc()->name, k.desc());
        processes.push_back({k, context});
    }
    return 0;
}

}  // namespace host
