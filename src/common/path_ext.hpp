#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Paths follow Windows conventions: both '/' and '\' separate components.
bool is_path_separator(char c);

// The last component of `path` (text after the last separator).
std::string_view last_component(std::string_view path);

// The extension of the last component, dot included: the tail from the component's last '.',
// provided some character other than '.' stands before that dot within the component.
// "photo.final.JPG" -> ".JPG"; ".hidden", "name", ".." -> "".
std::string_view path_extension(std::string_view path);

// `path` without its extension.
std::string_view path_stem(std::string_view path);

// True when the lower-cased extension of `path` is one of Config::ALLOWED_EXTENSIONS.
bool has_allowed_extension(std::string_view path);

// The folder that holds the last component of `path`, "." when the path names none.
std::string folder_of(std::string_view path);

// `folder` with `name` appended as a new last component.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace kestrova
