// Text for the report's outputs: numbers of seconds, and text made safe for
// where it goes. The JSON form is
// also safe inside an HTML <script> element and holds no "//": '<', '>',
// '&' and '/' are escaped too, so neither "</script>" nor a web address can
// appear in the page through a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host::report {

// Nanoseconds since the epoch as seconds with nine decimals, the flows'
// program form ("1700000000.001000000").
std::string seconds_text(uint64_t ns);
// A JSON string literal, quotes included.
std::string json_string(std::string_view text);
// Text for an HTML element's content or a quoted attribute.
std::string html_text(std::string_view text);
// A CSV cell, quoted when it holds a comma, a quote or a line end.
std::string csv_cell(std::string_view text);

}  // namespace host::report
