// The host's list of named fields that plug-ins register with getter_add.
// The registry handle handed to plugin_input_init points at one of these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_api/plugin_api.h"

namespace host {

struct RegisteredField {
    std::string name;
    int32_t length;
    void *context;
    field_validity_fn validity;
    field_value_length_fn value_length;
    field_value_fill_fn value_fill;
    field_value_fill_fn value_fill_txt;
};

struct FieldRegistry {
    std::vector<RegisteredField> fields;
};

}  // namespace host
