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

// Answers --help and --version on standard output and gives the exit status when one of them
// is there. Needs no display: it runs before Qt looks for one, while Qt's own options
// (-platform, -style, ...) are still in `argv`; it leaves them, and any mistake, to
// parse_window_arguments.
std::optional<int> answer_help_or_version(int argc, char** argv);

// The arguments that are left once Qt has taken out its own. A mistake is told on standard
// error and gives the exit status.
std::variant<WindowArguments, int> parse_window_arguments(int argc, char** argv);

}  // namespace kestrova
