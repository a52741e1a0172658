#include "host/output/table_layout.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "host/output/presentation.h"
#include "host/output/tunnel_fields.h"

namespace host {

namespace {

namespace tf = tunnel_fields;
using Text = std::optional<std::string>;

constexpr size_t kTimeWidth = 24;
constexpr size_t kDurationWidth = 8;
constexpr size_t kProtocolWidth = 5;
constexpr size_t kOuterEndpointWidth = 21;  // 255.255.255.255:65535
constexpr size_t kInnerEndpointWidth = 22;  // 16 characters of IPv6 address and ".65535", as nfdump
constexpr size_t kPacketsWidth = 5;
constexpr size_t kBytesWidth = 6;
constexpr size_t kTunnelWidth = 11;  // "6to4+isatap"
constexpr size_t kCountriesWidth = 7;  // "GBR>NLD"
constexpr size_t kIpv6Width = 39;

// The protocols whose port fields are ports.
bool has_ports(uint8_t protocol) {
    return protocol == 6 || protocol == 17 || protocol == 132 || protocol == 33 || protocol == 136;
}

// "address:port" for IPv4, "address.port" for IPv6 (as nfdump writes them),
// the address shortened in the middle so that the whole fits `width`.
std::string endpoint(const std::string &address, const Text &port, size_t width) {
    std::string suffix;
    if (port) suffix = (address.find(':') == std::string::npos ? ":" : ".") + *port;
    if (suffix.size() >= width) suffix.clear();
    return shorten_middle(address, width - suffix.size()) + suffix;
}

// A "SRC>DST" pair of country codes; an unknown country ("-") is "?".
Text country_pair(const Text &src, const Text &dst) {
    if (!src && !dst) return std::nullopt;
    auto code = [](const Text &c) { return !c || c->empty() || *c == "-" ? std::string("?") : *c; };
    return code(src) + ">" + code(dst);
}

}  // namespace

std::vector<TableColumn> default_columns(const FieldValues &values) {
    // Every host field is in the catalog; the plug-in fields only when registered.
    auto field = [&](std::string_view name) { return values.find(name); };
    auto people = [&values](const std::optional<SelectedField> &f, const void *r) -> Text {
        return f ? values.text(*f, r, ValueForm::People) : Text();
    };
    const auto time_first = *field("time_first"), duration = *field("duration"), protocol = *field("protocol");
    const auto src_ip = *field("src_ip"), dst_ip = *field("dst_ip");
    const auto src_port = *field("src_port"), dst_port = *field("dst_port");
    const auto outer_protocol = [&values, protocol](const void *r) {
        const std::string number = values.text(protocol, r, ValueForm::Program).value_or("0");
        return uint8_t(std::stoul(number));
    };
    auto outer = [=, &values](const SelectedField &ip, const SelectedField &port) {
        return [=, &values](const void *r) -> Text {
            Text address = values.text(ip, r, ValueForm::People);
            if (!address) return std::nullopt;
            Text p = has_ports(outer_protocol(r)) ? values.text(port, r, ValueForm::People) : Text();
            return endpoint(*address, p, kOuterEndpointWidth);
        };
    };
    std::vector<TableColumn> columns{
        {"start", kTimeWidth, false, false, [=](const void *r) { return people(time_first, r); }},
        {"duration", kDurationWidth, true, false, [=](const void *r) { return people(duration, r); }},
        {"proto", kProtocolWidth, false, false, [=](const void *r) { return people(protocol, r); }},
        {"outer src", kOuterEndpointWidth, true, false, outer(src_ip, src_port)},
        {"outer dst", kOuterEndpointWidth, false, true, outer(dst_ip, dst_port)},
        {"pkts", kPacketsWidth, true, false,
         [](const void *r) -> Text { return scaled_count(flow_packets(r), kPacketsWidth); }},
        {"bytes", kBytesWidth, true, false,
         [](const void *r) -> Text { return scaled_count(flow_bytes(r), kBytesWidth); }},
    };

    const auto type = field(tf::kType), inner_src = field(tf::kSrcIpv6), inner_dst = field(tf::kDstIpv6);
    if (type && inner_src && inner_dst) {
        const auto sport = field(tf::kSrcPort), dport = field(tf::kDstPort), inner_protocol = field(tf::kProtocol);
        auto inner = [=](const std::optional<SelectedField> &ip, const std::optional<SelectedField> &port) {
            return [=](const void *r) -> Text {
                Text address = people(ip, r);
                if (!address) return std::nullopt;
                return endpoint(*address, people(port, r), kInnerEndpointWidth);
            };
        };
        columns.push_back({"tunnel", kTunnelWidth, false, false, [=](const void *r) { return people(type, r); }});
        columns.push_back({"inner src", kInnerEndpointWidth, true, false, inner(inner_src, sport)});
        columns.push_back({"inner dst", kInnerEndpointWidth, false, true, inner(inner_dst, dport)});
        if (inner_protocol)
            columns.push_back(
                {"proto", kProtocolWidth, false, false, [=](const void *r) { return people(inner_protocol, r); }});
    }
    auto countries = [&](const char *header, std::string_view src_name, std::string_view dst_name) {
        const auto src = field(src_name), dst = field(dst_name);
        if (!src || !dst) return;
        columns.push_back({header, kCountriesWidth, false, false,
                           [=](const void *r) { return country_pair(people(src, r), people(dst, r)); }});
    };
    countries("cc", tf::kSrcCountry, tf::kDstCountry);
    countries("in cc", tf::kInnerSrcCountry, tf::kInnerDstCountry);
    return columns;
}

std::vector<TableColumn> selected_columns(const FieldValues &values, const std::vector<SelectedField> &fields) {
    // Usual widths of the host's fields; right-aligned ones are counts.
    static const std::map<std::string, std::pair<size_t, bool>> kHost{
        {"time_first", {kTimeWidth, false}}, {"time_last", {kTimeWidth, false}},
        {"duration", {kDurationWidth, true}}, {"packets", {7, true}},
        {"bytes", {10, true}},                {"interface", {5, true}},
        {"src_ip", {kIpv6Width, false}},      {"dst_ip", {kIpv6Width, false}},
        {"protocol", {kProtocolWidth, false}}, {"src_port", {5, true}},
        {"dst_port", {5, true}},              {"tcp_flags", {8, false}},
        {"ip_version", {1, true}},            {"src_mac", {17, false}},
        {"dst_mac", {17, false}},
    };
    std::vector<TableColumn> columns;
    for (const SelectedField &f : fields) {
        size_t width = 0;
        bool right = false;
        if (f.kind == FieldKind::Host) {
            auto it = kHost.find(f.name);
            if (it != kHost.end()) std::tie(width, right) = it->second;
        } else if (f.kind == FieldKind::Registered) {
            const RegisteredField &r = values.registry().fields[f.index];
            width = present_width(r.name);
            if (width == 0) width = r.length == 16 ? kIpv6Width : r.length == 4 ? 3 : r.length <= 2 ? 5 : 20;
        } else {
            width = f.name == "teredo_client_port" ? 5 : 15;  // a port, or an IPv4 address
        }
        columns.push_back({f.name, std::max(width, f.name.size()), right, false,
                           [f, &values](const void *r) { return values.text(f, r, ValueForm::People); }});
    }
    return columns;
}

std::string table_line(const std::vector<TableColumn> &columns, const void *record) {
    std::string line;
    std::vector<std::string> cells;
    for (const auto &c : columns) cells.push_back(record ? c.cell(record).value_or("") : c.header);
    for (size_t i = 0; i < columns.size(); ++i) {
        const TableColumn &c = columns[i];
        const std::string &text = cells[i];
        if (i != 0) {
            const bool blank = text.empty() && cells[i - 1].empty();
            line += c.arrow ? (record && blank ? "    " : " -> ") : " ";
        }
        const size_t pad = text.size() < c.width ? c.width - text.size() : 0;
        if (c.right) line.append(pad, ' ');
        line += text;
        if (!c.right) line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace host
