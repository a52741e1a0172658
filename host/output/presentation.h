// Field values as people read them, and what the host knows of a plug-in's
// fields beyond their names and callbacks.
//
// The text forms any field may use: bit sets by their names, protocols, TCP
// flags, times, durations, counts scaled to a column, addresses too long for
// one. Programs (CSV, JSON, IPFIX) get the numbers; only the table for people
// and --stats go through the names.
//
// The presentation registry: a plug-in's registered fields are names and
// callbacks to the host. What they mean to people (their kind, their names
// for bits and codes, their widths), the fields derived from them and the
// columns they add to the default table come from a module of the host that
// knows the plug-in, added here before the first flow (the command line adds
// the tunnel plug-in's, host/output/tunnel_presentation.h). The host's own
// fields have theirs in their table (host/services/host_fields.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/output_options.h"
#include "host/output/ipfix_types.h"
#include "host/services/field_registry.h"
#include "host/services/host_fields.h"

namespace host {

class FieldValues;
struct TableColumn;

// ---- Text forms ----

struct BitName {
    uint64_t bit;
    const char *name;
};
// The names of the bits set in `value`, joined by '+' in the order of
// `names` (display order, which need not be bit order); "none" when no bit is
// set; bits without a name follow as one hex number ("teredo+0xc0").
std::string bits_text(std::span<const BitName> names, uint64_t value);

// The names nfdump and tshark users see for the common protocols: TCP, UDP,
// ICMP, ICMP6, ..., and the IPv6 next headers an inner packet often has,
// HOPOPT (0) and NoNxt (59); others as numbers. At most 6 characters.
std::string protocol_text(uint64_t protocol);

// Eight letters, CWR first, as flow tools print them: 0x12 is "...A..S.".
std::string tcp_flags_text(uint8_t flags);

// A host-order IPv4 address in dotted form.
std::string ipv4_text(uint32_t address);

// Nanoseconds since the epoch with milliseconds, truncated, not rounded, in
// a time format (-t); `with_date` false leaves the date out (a narrow
// terminal's table):
//   utc       "2024-05-01T12:00:00.123Z" (ISO 8601), "12:00:00.123Z"
//   local     "2024-05-01 14:00:00.123" (the local time of TZ, as nfdump
//             prints it), "14:00:00.123"
//   epoch     "1714564800.123"
//   relative  seconds since `origin_ns`: "12.345", "-0.250" before it
std::string time_text(uint64_t ns, TimeFormat format = TimeFormat::Utc, uint64_t origin_ns = 0,
                      bool with_date = true);
// The width of a column that holds any time_text of the format: 24, 23, 14
// (until the year 2286), and 11 for relative times (115 days).
size_t time_text_width(TimeFormat format, bool with_date = true);

// Nanoseconds since the epoch as seconds with nine decimals, the flows'
// program form in CSV and JSON ("1700000000.001000000").
std::string seconds_text(uint64_t ns);
// A JSON string literal, quotes included. `inside_html`: '<', '>', '&' and
// '/' escaped too, so that the literal is safe inside an HTML <script>
// element and holds no "</script>" and no "//".
std::string json_string(std::string_view text, bool inside_html = false);
// A CSV cell, quoted when it holds a comma, a quote or a line end.
std::string csv_cell(std::string_view text);

// last - first as H:MM:SS.mmm ("0:00:12.345", "33:19:52.028"), as nfdump
// shows durations; 0:00:00.000 when last is before first.
std::string duration_text(uint64_t first_ns, uint64_t last_ns);

// A count in at most `width` characters (at least 4): exact while it fits,
// else scaled by 1000 with a unit, one decimal when there is room
// (123456789 at 6 is "123.5M"; at 5 "123M"); units k, M, G, T, P, E.
std::string scaled_count(uint64_t value, size_t width);

// `text` cut to `width` characters by keeping its start and its end with
// ".." between ("2001:0:4136:e378:8000:63bf:3fff:fdd2" at 16 is
// "2001:0:..ff:fdd2"), so a column keeps its width; shorter text is left
// as it is. A width below 4 keeps only the start.
std::string shorten_middle(std::string_view text, size_t width);

// A host field's value in people's form (host/services/host_fields.h):
// Plain as its decimal number, a duration from its nanoseconds, a time in
// UTC (a run's time format is FieldValues').
std::string people_text(PeopleForm form, uint64_t value);

// ---- The presentation registry ----

// A plug-in's field by its registered name.
struct FieldPresentation {
    std::string_view name;
    ValueKind kind;
    // People's text of the raw value (the raw fill, 1 to 8 bytes, read in the
    // machine's order); null: the text fill as it stands.
    std::string (*people)(uint64_t value) = nullptr;
    // Programs get the people's text too: a value that is two numbers
    // ("type/code") has no single number to give them.
    bool people_for_programs = false;
    // Its column in the table for people; 0: by its registered length.
    size_t width = 0;
    // Written by the process kind of the plug-in that registered it: always
    // absent in a run without that process kind (--no-process), so the
    // default table leaves its column out.
    bool by_process = false;
};

// A plug-in field's IPFIX element, by the field's name: the enterprise
// element number it always gets, whichever plug-ins are loaded and in
// whatever order they register, and what a collector needs to decode it
// (the RFC 5610 type records, collector configurations).
struct IpfixElementRow {
    std::string_view name;
    uint16_t number;  // 1-32767, unique over every module
    ipfix::DataType type;
    ipfix::Semantics semantics;
    // The raw fill is a number in the machine's order, which the exporter
    // turns big-endian; false: its bytes go out as stored (wire order).
    bool host_order;
    std::string_view description;  // one short line
};

// A field the host computes from a plug-in's fields when a flow is printed.
struct DerivedField {
    std::string name;
    ValueKind kind;
    size_t width;
    // Its text (the same for people and programs); nullopt when not derived.
    std::function<std::optional<std::string>(const void *record)> text;
};

// What one module of the host knows of one plug-in.
struct PresentationModule {
    std::string name;
    std::vector<FieldPresentation> fields;
    // The derived fields a registry's fields give; none when the registry
    // lacks what they are derived from (the plug-in is not loaded).
    std::function<std::vector<DerivedField>(const FieldRegistry &registry)> derived;
    // Columns appended to the default table after the host's, from the
    // fields `values` finds, each with its rank among the host's for a
    // narrow terminal (table_layout.h).
    std::function<void(const FieldValues &values, std::vector<TableColumn> &columns)> default_columns;
    // The IPFIX elements of its fields.
    std::vector<IpfixElementRow> ipfix_elements = {};
};

class Presentations {
public:
    // A module of a name already added changes nothing, so whoever needs a
    // module may add it.
    void add(PresentationModule module);
    // The presentation of a registered field; null when no module has one.
    const FieldPresentation *field(std::string_view name) const;
    // Every module's derived fields for `registry`, in the order the modules were added.
    std::vector<DerivedField> derived_fields(const FieldRegistry &registry) const;
    void add_default_columns(const FieldValues &values, std::vector<TableColumn> &columns) const;
    // The IPFIX element of a registered field; null when no module has one.
    const IpfixElementRow *ipfix_element(std::string_view name) const;
    // The highest element number of any module (0: none): a field no module
    // knows is numbered after it.
    uint16_t last_ipfix_element() const;

private:
    std::vector<PresentationModule> modules_;
};

// The process's registry, which the sinks' field values use unless given
// another.
Presentations &presentations();

// ---- Values by field name ----

// The people's text of `value` of the field named `field`: a host field by
// its table's form, a registered one by its module's; any other field, and
// one without a form of its own, is its decimal number.
std::string present_value(std::string_view field, uint64_t value, const Presentations &by = presentations());

// True when present_value gives `field` a text of its own rather than its number.
bool presents(std::string_view field, const Presentations &by = presentations());

// What a fill that failed shows, in every form: never a value of the field's kind.
inline constexpr std::string_view kFillFailed = "?";

// A registered field of `record` for people: nullopt when absent (its
// validity callback says so). A field with a people's form is read through
// its raw fill (1 to 8 bytes) and given its text; any other field is its text
// fill as it stands (addresses, countries, ports). kFillFailed when a fill fails.
std::optional<std::string> present_registered(const RegisteredField &field, const void *record,
                                              const Presentations &by = presentations());

// A registered field's text fill as it stands (addresses, ports, countries,
// numbers): nullopt when absent, kFillFailed when the fill fails.
std::optional<std::string> registered_text(const RegisteredField &field, const void *record);

// A registered field's raw fill of exactly `width` bytes into `out`, the
// field present by its validity test; false when absent or the fill gives
// another length.
bool registered_raw(const RegisteredField &field, const void *record, void *out, int width);

}  // namespace host
