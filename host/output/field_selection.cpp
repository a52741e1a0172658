/*
 * Turns a comma-separated list of names into the fields to print. all_fields flattens the catalog
 * into one list, host fields first, then registered and derived ones, and each entry keeps its
 * position within its own kind. resolve_fields walks the text, looks up each name in that list and
 * collects the matches, refusing duplicates. The caller's vector is replaced only after the entire
 * list has resolved.
 */
#include "host/output/field_selection.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace host {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// unsigned char casts matter because tolower is undefined for negative values other than EOF.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string names_of(const std::vector<SelectedField> &all, FieldKind kind) {
    std::string text;
    for (const auto &f : all) {
        if (f.kind != kind) continue;
        if (!text.empty()) text += ", ";
        text += f.name;
    }
    return text.empty() ? "(none)" : text;
}

std::string unknown_message(std::string_view name, const std::vector<SelectedField> &all, const std::string &option) {
    std::string text = "unknown field \"";
    text += name;
    text += "\" in " + option;
    for (const auto &f : all)
        if (same_letters(f.name, name)) {
            text += " (did you mean \"" + f.name + "\"?)";
            break;
        }
    text += "; the fields are \"all\" or any of\n  host: " + names_of(all, FieldKind::Host);
    text += "\n  plug-ins: " + names_of(all, FieldKind::Registered);
    text += "\n  derived: " + names_of(all, FieldKind::Derived);
    return text;
}

}  // namespace

// all_fields numbers these names by position, and that number is used as a row of kHostFields. The
// MAC rows must therefore stay last in the table, or leaving them out would shift the rows behind
// them.
std::vector<std::string> host_field_names(bool with_macs) {
    std::vector<std::string> names;
    for (const HostField &f : kHostFields)
        if (with_macs || f.place != Place::MacArea) names.emplace_back(f.name);
    return names;
}

std::optional<SelectedField> find_field(std::string_view name, const std::vector<SelectedField> &fields) {
    for (const auto &f : fields)
        if (f.name == name) return f;
    return std::nullopt;
}

std::vector<SelectedField> all_fields(const FieldCatalog &catalog) {
    std::vector<SelectedField> all;
    for (size_t i = 0; i < catalog.host.size(); ++i) all.push_back({FieldKind::Host, i, catalog.host[i]});
    if (catalog.registry != nullptr)
        for (size_t i = 0; i < catalog.registry->fields.size(); ++i)
            all.push_back({FieldKind::Registered, i, catalog.registry->fields[i].name});
    for (size_t i = 0; i < catalog.derived.size(); ++i) all.push_back({FieldKind::Derived, i, catalog.derived[i]});
    return all;
}

bool resolve_fields(std::string_view list, const FieldCatalog &catalog, std::vector<SelectedField> &out,
                    std::string &error, std::string_view option_name) {
    const std::string option(option_name);
    const std::vector<SelectedField> all = all_fields(catalog);
    std::vector<SelectedField> chosen;
    std::set<std::string> seen;
    auto take = [&](const SelectedField &f) {
        // Names taken through "all" count too, so "all" next to any field name is refused as a
        // repeat, in either order.
        if (!seen.insert(f.name).second) {
            error = "field \"" + f.name + "\" is given twice in " + option;
            return false;
        }
        chosen.push_back(f);
        return true;
    };
    if (trimmed(list).empty()) {
        error = option + " needs a comma-separated list of field names, or \"all\"";
        return false;
    }
    // The bound is <= so that a trailing comma is noticed: for "a," start becomes 2, equal to the
    // size, and the empty last name is an error. For "a" start becomes 2, past the size of 1, and
    // the loop ends.
    for (size_t start = 0; start <= list.size();) {
        size_t comma = std::min(list.find(',', start), list.size());
        std::string_view name = trimmed(list.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) {
            error = "an empty field name in " + option;
            return false;
        }
        if (name == "all") {
            for (const auto &f : all)
                if (!take(f)) return false;
            continue;
        }
        auto f = find_field(name, all);
        if (!f) {
            error = unknown_message(name, all, option);
            return false;
        }
        if (!take(*f)) return false;
    }
    out = std::move(chosen);
    return true;
}

}  // namespace host
