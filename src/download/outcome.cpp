/*
 * Maps each run outcome to a static string, so the returned view never dangles.
 */
#include "download/outcome.hpp"

namespace kestrova {

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::saved:
            return "saved";
        case Outcome::unchanged:
            return "unchanged";
        case Outcome::existing:
            return "existing";
        case Outcome::failed:
            return "failed";
        case Outcome::not_tried:
            return "not_tried";
        case Outcome::skipped:
            return "skipped";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer; it
    // counts as a failure.
    return "failed";
}

}  // namespace kestrova
