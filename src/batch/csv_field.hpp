#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Appends `value` as one CSV field: as it is, or quoted with its quotes doubled when it holds a
// comma, a quote or a line break.
inline void append_csv_field(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace kestrova
