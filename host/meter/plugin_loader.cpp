/*
 * Opens a plug-in library with dlopen and fills a PluginLibrary with its entry points. The
 * exported plugin_type is read first, because its bits decide which groups of symbols are looked
 * up after it. Each failing step writes its reason to error and ends the load. writable_copy
 * stands apart and keeps parameter strings alive for plug-ins.
 */
#include "host/meter/plugin_loader.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <vector>

namespace host {

namespace {

template <typename Fn>
bool resolve(void *handle, const char *name, Fn &out, std::string &error) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("missing symbol ") + name;
        return false;
    }
    // The caller's pointer type alone fixes what the address is taken for: an entry function, or
    // for plugin_type the data object itself.
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

bool load_plugin(const std::string &path, PluginLibrary &out, std::string &error) {
    // RTLD_NOW: a plug-in whose host services cannot be bound fails here,
    // not in the middle of a run.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, and a std::string must not be assigned from null.
        const char *why = dlerror();
        error = why ? why : "cannot load";
        return false;
    }
    out.path = path;
    out.handle = handle;
    const int32_t *type = nullptr;
    if (!resolve(handle, "plugin_type", type, error)) return false;
    out.type = *type;
    if (out.has_input()) {
        if (!resolve(handle, "plugin_input_desc", out.input.desc, error) ||
            !resolve(handle, "plugin_input_init", out.input.init, error) ||
            !resolve(handle, "plugin_input_get_flow", out.input.get_flow, error))
            return false;
        // Optional: only a plug-in with something to close exports it.
        out.input.shutdown =
            reinterpret_cast<plugin_input_shutdown_fn>(dlsym(handle, "plugin_input_shutdown"));
    }
    if (out.has_process()) {
        if (!resolve(handle, "plugin_process_desc", out.process.desc, error) ||
            !resolve(handle, "plugin_process_init", out.process.init, error) ||
            !resolve(handle, "plugin_process_create", out.process.create, error) ||
            !resolve(handle, "plugin_process_update", out.process.update, error))
            return false;
    }
    if (!out.has_input() && !out.has_process()) {
        error = "plugin_type " + std::to_string(out.type) + " names no kind this host drives";
        return false;
    }
    return true;
}

char *writable_copy(const std::string &s) {
    static std::vector<std::unique_ptr<char[]>> kept;
    // The extra byte holds the terminating null. When the vector grows only the owning pointers
    // move, so addresses handed out earlier stay valid.
    kept.push_back(std::make_unique<char[]>(s.size() + 1));
    std::memcpy(kept.back().get(), s.c_str(), s.size() + 1);
    return kept.back().get();
}

}  // namespace host
