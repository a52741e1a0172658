// The value of a named field of one flow record, for the sinks that print:
// the host's own fields, the plug-ins' registered fields and the derived
// address fields, in two forms.
//   Program (CSV, JSON): numbers in decimal, protocols and flags as numbers,
//     times and durations as seconds since the epoch with nine decimals
//     ("1700000000.001000000"), addresses as text, registered fields as
//     their text fills (TUN_ICMP_TYPE_CODE as "type/code").
//   People (the table, --stats): the presentation table's names (TCP,
//     "...A..S.", teredo), times as UTC ISO 8601 with milliseconds,
//     durations as seconds with milliseconds.
// Absent is nullopt: an IP address of neither version, a registered field
// its validity callback calls absent, a derived field not derived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/output/derived_fields.h"
#include "host/services/field_registry.h"
#include "host/output/field_selection.h"

namespace host {

enum class ValueForm { Program, People };

class FieldValues {
public:
    // `mac_offset`: where the MAC area is in the record, 0 for none. The
    // registry must outlive this and not change after construction.
    FieldValues(const FieldRegistry &registry, uint64_t mac_offset);

    const FieldCatalog &catalog() const { return catalog_; }
    const FieldRegistry &registry() const { return registry_; }
    std::optional<std::string> text(const SelectedField &field, const void *record, ValueForm form) const;
    // A field by its name, for the host's own layouts; nullopt when it is
    // not in the catalog (a plug-in that did not register it).
    std::optional<SelectedField> find(std::string_view name) const;
    // Whether the program form is a number JSON may carry bare.
    bool numeric(const SelectedField &field) const;

private:
    std::optional<std::string> host_text(size_t index, const void *record, ValueForm form) const;

    const FieldRegistry &registry_;
    uint64_t mac_offset_;
    FieldCatalog catalog_;
    DerivedFields derived_;
    std::vector<SelectedField> all_;
};

// The host's own field of a record as a number, for the sinks that count:
// the IP-layer bytes and the packets.
uint64_t flow_bytes(const void *record);
uint64_t flow_packets(const void *record);

}  // namespace host
