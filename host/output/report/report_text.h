// Text made safe for the report page. Its JSON literals are also safe inside
// an HTML <script> element and hold no "//": '<', '>', '&' and '/' are
// escaped too, so neither "</script>" nor a web address can appear in the
// page through a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/output/presentation.h"

namespace host::report {

// A JSON string literal for the page: the text forms' json_string with
// what a <script> element must not hold escaped.
inline std::string json_string(std::string_view text) { return host::json_string(text, true); }
// Text for an HTML element's content or a quoted attribute.
std::string html_text(std::string_view text);

}  // namespace host::report
