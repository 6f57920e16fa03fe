#pragma once

#include <string>
#include <vector>

namespace kestrova {

// The final paths of a run's items, settled in table order before any request, from each
// item's wanted path (`wanted`, in table order): the wanted path when neither the folder nor
// an earlier item holds it, else its first free "{stem}_{n}{ext}". Nothing is created: the
// names are held in memory, and an item keeps its number whether it is saved or fails, so
// that a table gives the same names however many of its requests are in flight. A path that
// holds a NUL byte throws OsError(EINVAL).
std::vector<std::string> reserve_names(const std::vector<std::string>& wanted);

}  // namespace kestrova
