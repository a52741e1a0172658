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

namespace host {

enum class FieldKind { Host, Registered, Derived };

struct SelectedField {
    FieldKind kind;
    size_t index;  // into FieldCatalog::host, registry->fields or FieldCatalog::derived
    std::string name;
};

// The host's own fields in the order of "all":
//   time_first time_last duration packets bytes interface src_ip dst_ip
//   protocol src_port dst_port tcp_flags ip_version [src_mac dst_mac]
// (the MAC fields only when the records keep a MAC area). duration is
// time_last - time_first; bytes the IP-layer bytes, tcp_flags the outer
// TCP flags ORed.
std::vector<std::string> host_field_names(bool with_macs);

// Every field a name can select, by kind. `derived` is derived_field_names()
// when DerivedFields::available(), else empty.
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
