#pragma once

#include <string>

#include "input/data_parser.hpp"

namespace kestrova {

// The text of the ParseError that reading the table at `path` gives, or "(no error)".
inline std::string parse_error_of(const std::string& path) {
    try {
        DataParser::parse_file(path);
    } catch (const ParseError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace kestrova
