#pragma once

#include <optional>
#include <string>
#include <variant>

namespace kestrova {

// What the window takes from its command line, `kestrova [FILE]`.
struct WindowArguments {
    // The table to fill in, made absolute against the working folder; empty when none.
    std::string table_file;
};

// Answers --help and --version on standard output, or tells a mistake on standard error, and
// gives the exit status when it did either. Needs no display: it runs before Qt looks for one,
// while Qt's own options (-platform, -style, ...) are still in `argv`, and passes over them.
std::optional<int> check_before_display(int argc, char** argv);

// The arguments that are left once Qt has taken out its own. A mistake is told on standard
// error and gives the exit status.
std::variant<WindowArguments, int> parse_window_arguments(int argc, char** argv);

}  // namespace kestrova
