#include "host/output/ipfix_elements.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "host/output/output_options.h"

namespace host {

bool parse_elements_format(std::string_view name, ElementsFormat &out) {
    if (name == "table") out = ElementsFormat::Table;
    else if (name == "pmacct") out = ElementsFormat::Pmacct;
    else if (name == "xml") out = ElementsFormat::Xml;
    else return false;
    return true;
}

}  // namespace host

namespace host::ipfix {

namespace {

constexpr uint16_t kOptionsTemplateSetId = 3;
constexpr uint16_t kVariableLength = 65535;
// 65535 is the variable-length marker (RFC 7011 section 7), not a length.
constexpr int32_t kMaxFieldLength = 65534;
// A longer text would need the three-byte length form; no name or
// description of ours comes near it.
constexpr size_t kMaxText = 254;

// RFC 5610's elements, IANA numbers and lengths, in template order. The
// RFC asks only for the type, semantics and name; units and range are
// there because libfixbuf (ipfixDump --rfc5610) takes a type record only
// from a template that has all nine.
struct TypeField {
    uint16_t id;
    uint16_t length;
};
constexpr TypeField kTypeTemplate[kTypeFields] = {
    {346, 4},                // privateEnterpriseNumber (scope)
    {303, 2},                // informationElementId (scope)
    {339, 1},                // informationElementDataType
    {344, 1},                // informationElementSemantics
    {345, 2},                // informationElementUnits
    {342, 8},                // informationElementRangeBegin
    {343, 8},                // informationElementRangeEnd
    {341, kVariableLength},  // informationElementName
    {340, kVariableLength},  // informationElementDescription
};
constexpr size_t kTypeRecordFixed = 4 + 2 + 1 + 1 + 2 + 8 + 8;

void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put64(std::vector<uint8_t> &out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void put_text(std::vector<uint8_t> &out, std::string_view text) {
    text = text.substr(0, kMaxText);
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

const char *pmacct_semantics(DataType t) {
    switch (t) {
    case DataType::Unsigned8: case DataType::Unsigned16: case DataType::Unsigned32: case DataType::Unsigned64:
        return "u_int";
    case DataType::Ipv4Address: case DataType::Ipv6Address: return "ip";
    case DataType::MacAddress: return "mac";
    // Ours are zero-terminated in their length, as nfacctd's str needs.
    case DataType::String: return "str";
    case DataType::OctetArray: break;
    }
    return "raw";
}

std::string xml_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<PluginElement> plugin_elements(const FieldRegistry *registry, const Presentations *known) {
    std::vector<PluginElement> out;
    if (registry == nullptr) return out;
    uint16_t next = known ? known->last_ipfix_element() : 0;
    std::set<std::string_view> named;  // known names already given their number
    for (const RegisteredField &f : registry->fields) {
        PluginElement e;
        e.name = f.name;
        if (f.length <= 0 || f.length > kMaxFieldLength) {
            out.push_back(e);
            continue;
        }
        e.length = uint16_t(f.length);
        const IpfixElementRow *row = known ? known->ipfix_element(f.name) : nullptr;
        if (row != nullptr && named.insert(row->name).second) {
            e.number = row->number;
            e.known = true;
            e.description = row->description;
            const uint16_t typed = type_length(row->type);
            if (typed == 0 || typed == e.length) {
                e.type = row->type;
                e.semantics = row->semantics;
                e.to_big_endian = row->host_order && is_unsigned(row->type) && e.length > 1;
            }
        } else {
            // Element numbers are 15 bits; past them a field cannot be sent.
            e.number = next < 0x7FFF ? ++next : 0;
            e.description = kUnknownElementNote;
        }
        out.push_back(e);
    }
    return out;
}

size_t type_template_set_size() { return 4 + 6 + 4 * kTypeFields; }

void append_type_template_set(std::vector<uint8_t> &out, uint16_t template_id) {
    put16(out, kOptionsTemplateSetId);
    put16(out, uint16_t(type_template_set_size()));
    put16(out, template_id);
    put16(out, kTypeFields);
    put16(out, kTypeScopeFields);
    for (const TypeField &f : kTypeTemplate) {
        put16(out, f.id);
        put16(out, f.length);
    }
}

size_t type_record_size(const PluginElement &e) {
    return kTypeRecordFixed + 1 + std::min(e.name.size(), kMaxText) + 1 + std::min(e.description.size(), kMaxText);
}

void append_type_record(std::vector<uint8_t> &out, const PluginElement &e, uint32_t enterprise) {
    put16(out, uint16_t(enterprise >> 16));
    put16(out, uint16_t(enterprise));
    put16(out, e.number);
    out.push_back(uint8_t(e.type));
    out.push_back(uint8_t(e.semantics));
    put16(out, 0);  // units: none
    // The range: a number's whole range (the record says no more than its
    // type; 0 to 0 would say "only 0"), 0 to 0 for the others, which is how
    // libfixbuf reads and writes "no range".
    const uint64_t last = is_unsigned(e.type) ? ~uint64_t(0) >> (64 - 8 * e.length) : 0;
    put64(out, 0);
    put64(out, last);
    put_text(out, e.name);
    put_text(out, e.description);
}

void print_pmacct_primitives(std::ostream &out, const std::vector<PluginElement> &elements, uint32_t enterprise) {
    out << "! nfacctd aggregate_primitives for the plug-in fields of zembrat-host's IPFIX export\n"
           "! (enterprise " << enterprise << "); in nfacctd.conf: aggregate_primitives: <this file>,\n"
           "! then the names in an aggregate list: aggregate: tun_type, tun_src_ipv6, ...\n";
    for (const PluginElement &e : elements) {
        if (e.number == 0) continue;
        std::string name(e.name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!e.known) out << "! " << name << ": " << kUnknownElementNote << '\n';
        out << "name=" << name << "\tfield_type=" << enterprise << ':' << e.number << "\tlen=" << e.length
            << "\tsemantics=" << pmacct_semantics(e.type) << '\n';
    }
}

void print_xml_elements(std::ostream &out, const std::vector<PluginElement> &elements, uint32_t enterprise) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- The plug-in fields of zembrat-host's IPFIX export: ipfixDump --element-file FILE -->\n"
           "<registry id=\"zembrat_ipfix\" xmlns=\"http://www.iana.org/assignments\"\n"
           "          xmlns:cert=\"http://www.cert.org/ipfix\">\n"
           "  <registry id=\"zembrat-information-elements\">\n";
    for (const PluginElement &e : elements) {
        if (e.number == 0) continue;
        out << "    <record>\n      <name>" << xml_text(e.name) << "</name>\n      <dataType>"
            << data_type_name(e.type) << "</dataType>\n";
        if (e.semantics != Semantics::Default)
            out << "      <dataTypeSemantics>" << semantics_name(e.semantics) << "</dataTypeSemantics>\n";
        out << "      <cert:enterpriseId>" << enterprise << "</cert:enterpriseId>\n      <elementId>" << e.number
            << "</elementId>\n      <status>current</status>\n";
        out << "      <description><paragraph>" << xml_text(e.description) << "</paragraph></description>\n"
            << "    </record>\n";
    }
    out << "  </registry>\n</registry>\n";
}

}  // namespace host::ipfix
