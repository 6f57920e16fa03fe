#pragma once

#include <exception>
#include <string>

namespace kestrova {

// Starts libvips once per process (cache off, loaders restricted, warnings silenced). Throws
// std::runtime_error when the library cannot start.
void ensure_vips_started(const char* argv0 = nullptr);

// How many pixel regions have failed to compute in this process so far; the reason of the
// latest failure (the library's error, else its last warning since forget_decoder_warnings).
unsigned failed_regions();
std::string take_decoder_reason();
void forget_decoder_warnings();

// The text of a failure for the diagnostic log, on one line: a libvips error's own text
// without trailing line breaks. Clears libvips' error buffer, which otherwise accumulates.
std::string failure_text(const std::exception& e);
std::string failure_text_unknown();

}  // namespace kestrova
