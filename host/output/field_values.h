// The value of a named field of one flow record, for the sinks that print:
// the host's own fields (by their table, host/services/host_fields.h), the
// plug-ins' registered fields (by their callbacks and their presentation)
// and the derived fields, in two forms.
//   Program (CSV, JSON): numbers in decimal, protocols and flags as numbers,
//     times and durations as seconds since the epoch with nine decimals
//     ("1700000000.001000000"), addresses as text, registered fields as
//     their text fills unless their presentation gives programs the
//     people's text (TUN_ICMP_TYPE_CODE as "type/code").
//   People (the table, --stats): the names of protocols, flags and bits
//     (TCP, "...A..S.", teredo), times in the run's time format (UTC ISO
//     8601 with milliseconds unless -t says otherwise), durations as
//     H:MM:SS.mmm.
// Absent is nullopt: an IP address of neither version, a registered field
// its validity callback calls absent, a derived field not derived.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/output/field_selection.h"
#include "host/output/presentation.h"
#include "host/services/field_registry.h"
#include "host/services/host_fields.h"

namespace host {

enum class ValueForm { Program, People };

// A field's column in the table for people.
struct ColumnShape {
    size_t width;
    bool right;  // right-aligned: counts
    // A column that may widen: the host's addresses, of either version by
    // the flow, start as wide as an IPv4 address (15) and widen once, to the
    // longest IPv6 address (39), when the first longer one comes. The
    // widths are fixed before the first flow, so without this a run of IPv4
    // flows would get 39-character columns for what one IPv6 flow might
    // hold. 0: the width is fixed.
    size_t widest = 0;
};

// What people's values depend on in a run beyond each field's own form.
struct ValueSettings {
    TimeFormat time = TimeFormat::Utc;  // -t
    // Relative times count from this: the time of the run's first packet,
    // nullopt before it came.
    std::function<std::optional<uint64_t>()> time_origin = {};
    // The process kind of the plug-in whose fields these are runs (not
    // --no-process): the fields it writes (FieldPresentation::by_process)
    // can have values.
    bool process_fields = true;
};

class FieldValues {
public:
    // `mac_offset`: where the MAC area is in the record, 0 for none. The
    // registry and the presentations must outlive this and not change after
    // construction.
    FieldValues(const FieldRegistry &registry, uint64_t mac_offset,
                const Presentations &presentations = host::presentations(), ValueSettings settings = {});

    const FieldCatalog &catalog() const { return catalog_; }
    const FieldRegistry &registry() const { return registry_; }
    const Presentations &presentations() const { return presentations_; }
    std::optional<std::string> text(const SelectedField &field, const void *record, ValueForm form) const;
    // A host field that is a number, a bit set or a time, as that number;
    // nullopt for any other field.
    std::optional<uint64_t> number(const SelectedField &field, const void *record) const;
    // What the program form is: a number or bit set JSON carries bare, or
    // text it quotes. A registered field no presentation describes is text.
    ValueKind kind(const SelectedField &field) const;
    ColumnShape column(const SelectedField &field) const;
    // A field by its name, for the host's own layouts; nullopt when it is
    // not in the catalog (a plug-in that did not register it) or is always
    // absent in this run (written by a process kind that does not run).
    std::optional<SelectedField> find(std::string_view name) const;
    // A time as people see it in this run (time_text with the run's format
    // and origin); `with_date` false leaves the date out.
    std::string people_time(uint64_t ns, bool with_date = true) const;
    const ValueSettings &settings() const { return settings_; }

private:
    std::optional<std::string> host_text(const HostField &f, const void *record, ValueForm form) const;

    const FieldRegistry &registry_;
    uint64_t mac_offset_;
    const Presentations &presentations_;
    ValueSettings settings_;
    std::vector<DerivedField> derived_;
    FieldCatalog catalog_;
    std::vector<SelectedField> all_;
};

// The host's own field of a record as a number, for the sinks that count:
// the IP-layer bytes and the packets.
uint64_t flow_bytes(const void *record);
uint64_t flow_packets(const void *record);

}  // namespace host
