// The enterprise-specific IPFIX elements of the plug-ins' fields, and what
// tells a collector about them.
//
// Numbers: a field whose name a module of the host knows
// (host/output/presentation.h, IpfixElementRow) always gets that module's
// number and type; any other field gets a number after the highest known
// one, in the order the plug-ins registered, and goes out as an octetArray
// of its bytes. So a collector configured for the known fields keeps
// working whichever plug-ins load and in whatever order.
//
// In the stream: RFC 5610 Information Element Type Records, one per
// element, under an options template scoped by privateEnterpriseNumber and
// informationElementId, give each element its data type, semantics, name
// and description, so that a collector names and decodes it with no file
// of ours. Out of the stream: an aggregate_primitives file for pmacct's
// nfacctd and an information element file in IANA's XML form for libfixbuf's
// tools (ipfixDump --element-file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "host/output/ipfix_types.h"
#include "host/output/presentation.h"
#include "host/services/field_registry.h"

namespace host::ipfix {

// One registered field's element.
struct PluginElement {
    uint16_t number = 0;  // 0: the field cannot be exported (no length, or past 65534 bytes)
    uint16_t length = 0;  // the registered length
    DataType type = DataType::OctetArray;
    Semantics semantics = Semantics::Default;
    bool to_big_endian = false;  // a host-order number: its bytes are turned on the way out
    bool known = false;          // numbered by a module of the host, not after them
    std::string_view name;        // the registered name (lives as long as the registry)
    std::string_view description;  // kUnknownElementNote for a field no module knows
};

// One element per registered field, in registration order. A known row
// whose type has another length than the registered one gives an
// octetArray of the registered bytes under the row's number; a name
// registered twice is known only the first time.
std::vector<PluginElement> plugin_elements(const FieldRegistry *registry, const Presentations *known);

// ---- RFC 5610 type records ----

// The options template (RFC 5610 section 4; numbers from the IANA
// registry): scope privateEnterpriseNumber (346) and informationElementId
// (303); then informationElementDataType (339), informationElementSemantics
// (344), informationElementUnits (345, none), informationElementRangeBegin
// (342) and informationElementRangeEnd (343), informationElementName (341)
// and informationElementDescription (340), the last two of variable length.
inline constexpr uint16_t kTypeScopeFields = 2;
inline constexpr uint16_t kTypeFields = 9;

// The options template set (set id 3) with the one template.
size_t type_template_set_size();
void append_type_template_set(std::vector<uint8_t> &out, uint16_t template_id);

// One type record of `element` (name and description cut to 254 bytes, so
// each length is one byte).
size_t type_record_size(const PluginElement &element);
void append_type_record(std::vector<uint8_t> &out, const PluginElement &element, uint32_t enterprise);

// ---- Collector configurations ----

// pmacct's aggregate_primitives: one line per element, "name=tun_type
// field_type=32473:6 len=1 semantics=u_int", names in lower case as
// nfacctd's aggregate lists and SQL columns take them.
void print_pmacct_primitives(std::ostream &out, const std::vector<PluginElement> &elements, uint32_t enterprise);

// The elements as records of an IANA-style XML registry with libfixbuf's
// cert:enterpriseId, for ipfixDump --element-file.
void print_xml_elements(std::ostream &out, const std::vector<PluginElement> &elements, uint32_t enterprise);

// What the table, the pmacct file and the XML file say of a field no module
// knows.
inline constexpr std::string_view kUnknownElementNote =
    "not in the host's tables: numbered after the known elements, in the order the plug-ins registered";

}  // namespace host::ipfix
