/*
 * Decodes each finished string in place at the tail of the shared block, then records its span.
 */
#include "input/sheet/shared_strings.hpp"

#include "input/sheet/xstring_escapes.hpp"

namespace kestrova {

void SharedStrings::commit() {
    text_.resize(start_ + decode_xstring_escapes(text_.data() + start_, text_.size() - start_));
    entries_.push_back(Entry{start_, text_.size() - start_});
    start_ = text_.size();
}

}  // namespace kestrova
