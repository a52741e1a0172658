// The table for people: columns of fixed width, so that each flow can be
// printed the moment it is exported and the lines still line up. Which
// columns there are is decided once, from the fields the loaded plug-ins
// registered (and, for the default table on a terminal, from the
// terminal's width), never from the flows: a column no plug-in can fill is
// left out, and the default layout never changes in the middle of a run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/output/field_values.h"

namespace host {

using CellText = std::function<std::optional<std::string>(const void *record)>;

struct TableColumn {
    std::string header;
    size_t width;
    bool right = false;  // right-aligned: counts, and the source of a "src -> dst" pair
    bool arrow = false;  // " -> " before it (blank when both sides are empty), else one space
    CellText cell;
    // Where the default table is fitted to a terminal (fit_columns): 0 is
    // always kept; the others are left out by rank, the highest first. A
    // column with `arrow` goes with the one before it.
    unsigned rank = 0;
    // A narrower form the column takes when its full one is left out (the
    // start time without its date), by a rank of its own.
    struct Narrow {
        size_t width;
        CellText cell;
        unsigned full_rank;
    };
    std::optional<Narrow> narrow = std::nullopt;
    size_t widest = 0;  // it may widen to this (ColumnShape::widest); 0: fixed
};

// The ranks of the host's columns in the default table. Its fixed columns
// take 0; the presentation modules place theirs between these (the tunnel
// plug-in's: tunnel 10, inner src -> inner dst 60, the inner proto 80, the
// country pairs 90 and 100). So a narrow terminal loses first the
// countries, then the inner proto, duration, the inner endpoints, the date
// of start, bytes, proto, pkts and tunnel; start's time of day and the
// outer endpoints always stay.
namespace column_rank {
inline constexpr unsigned kPackets = 20;
inline constexpr unsigned kProtocol = 30;
inline constexpr unsigned kBytes = 40;
inline constexpr unsigned kStartDate = 50;
inline constexpr unsigned kDuration = 70;
}  // namespace column_rank

// The default layout, about 160-190 characters wide:
//   start (UTC, ms)  duration  proto  outer src -> dst (with ports)  pkts  bytes
//   then the columns of the presentation modules (with the tunnel plug-in:
//   tunnel  inner src -> dst (with ports)  proto, and the outer and inner
//   country pairs "GBR>NLD").
// Addresses too long for their column are shortened in the middle, as
// nfdump does; counts too long are scaled (1.2M).
std::vector<TableColumn> default_columns(const FieldValues &values);

// The columns that fit `width` characters: columns (and full forms) are
// left out by rank, the highest first (of one rank the last first), until
// the line fits. No column of rank 0 is left out: when those alone are too
// wide, the terminal wraps the lines.
std::vector<TableColumn> fit_columns(const std::vector<TableColumn> &columns, size_t width);

// One column per selected field, in people's form, as wide as its kind
// needs (FieldValues::column) or its name; full IPv6 addresses.
std::vector<TableColumn> selected_columns(const FieldValues &values, const std::vector<SelectedField> &fields);

// "address:port" for IPv4, "address.port" for IPv6 (as nfdump writes them),
// the address shortened in the middle so that the whole fits `width`; no
// port when there is none or it would not leave room.
std::string endpoint_text(const std::string &address, const std::optional<std::string> &port, size_t width);

// The cells of one flow (absent fields empty), or the headers (record null).
std::vector<std::string> table_cells(const std::vector<TableColumn> &columns, const void *record);

// Widens every column that may widen and has a cell longer than itself to
// its widest; true when one did (the header is then printed again).
bool widen_columns(std::vector<TableColumn> &columns, const std::vector<std::string> &cells);

// The line of `cells` (the header's, or one flow's), without trailing blanks.
std::string table_line(const std::vector<TableColumn> &columns, const std::vector<std::string> &cells,
                       bool header);
// The header line (record null) or one flow's line.
std::string table_line(const std::vector<TableColumn> &columns, const void *record);

// How wide table_line's lines are at most.
size_t table_width(const std::vector<TableColumn> &columns);

}  // namespace host
