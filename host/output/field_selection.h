// Which fields a sink prints: the host's own, the registered plug-in fields
// and the derived address fields, by name, resolved once from --fields
// before the first flow.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/field_registry.h"
#include "host/services/host_fields.h"

namespace host {

enum class FieldKind { Host, Registered, Derived };

struct SelectedField {
    FieldKind kind;
    // Into FieldCatalog::host (which is also the row of kHostFields),
    // registry->fields or FieldCatalog::derived.
    size_t index;
    std::string name;
};

// The host's own fields in the order of "all", the rows of their table
// (host/services/host_fields.h); the MAC fields only when the records keep
// a MAC area.
std::vector<std::string> host_field_names(bool with_macs);

// Every field a name can select, by kind. `derived`: the derived fields the
// presentations give for the registry (host/output/presentation.h).
struct FieldCatalog {
    std::vector<std::string> host;
    const FieldRegistry *registry = nullptr;
    std::vector<std::string> derived;
};

// The fields of a comma-separated list, in the order given; spaces around
// a name are dropped, names are exact. "all" stands for every host field,
// every registered field, then every derived field. A host name is found
// before a registered one of the same spelling. False, with `error` set to
// a message for the user, for an empty list or name, a name given twice,
// or a name that is not a field (the message then lists every name).
// `option` is the option the list came from, as the messages name it.
bool resolve_fields(std::string_view list, const FieldCatalog &catalog, std::vector<SelectedField> &out,
                    std::string &error, std::string_view option = "--fields");

// Every name of the catalog, in the order of "all".
std::vector<SelectedField> all_fields(const FieldCatalog &catalog);

// The field of that exact name among `fields`; nullopt when there is none.
std::optional<SelectedField> find_field(std::string_view name, const std::vector<SelectedField> &fields);

}  // namespace host
