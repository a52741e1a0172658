// The table for people: columns of fixed width, so that each flow can be
// printed the moment it is exported and the lines still line up. Which
// columns there are is decided once, from the fields the loaded plug-ins
// registered, never from the flows: a column no plug-in can fill is left
// out, and the layout never changes in the middle of a run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/output/field_values.h"

namespace host {

struct TableColumn {
    std::string header;
    size_t width;
    bool right = false;  // right-aligned: counts, and the source of a "src -> dst" pair
    bool arrow = false;  // " -> " before it (blank when both sides are empty), else one space
    std::function<std::optional<std::string>(const void *record)> cell;
};

// The default layout, about 160-180 characters wide:
//   start (UTC, ms)  duration  proto  outer src -> dst (with ports)  pkts  bytes
//   then the columns of the presentation modules (with the tunnel plug-in:
//   tunnel  inner src -> dst (with ports)  proto, and the outer and inner
//   country pairs "GBR>NLD").
// Addresses too long for their column are shortened in the middle, as
// nfdump does; counts too long are scaled (1.2M).
std::vector<TableColumn> default_columns(const FieldValues &values);

// One column per selected field, in people's form, as wide as the field's
// longest usual text (FieldValues::column) or its name; full IPv6 addresses.
std::vector<TableColumn> selected_columns(const FieldValues &values, const std::vector<SelectedField> &fields);

// "address:port" for IPv4, "address.port" for IPv6 (as nfdump writes them),
// the address shortened in the middle so that the whole fits `width`; no
// port when there is none or it would not leave room.
std::string endpoint_text(const std::string &address, const std::optional<std::string> &port, size_t width);

// The header line (record null) or one flow's line, without trailing blanks.
std::string table_line(const std::vector<TableColumn> &columns, const void *record);

}  // namespace host
