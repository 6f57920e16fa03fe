#include "input/columns/link_target.hpp"

#include "common/text.hpp"

namespace kestrova {

std::string link_target(std::string_view target) {
    target = trim(target);
    if (target.starts_with("//"))
        return "https:" + std::string(target);
    if (starts_with_http_scheme(target))
        return std::string(target);
    return {};
}

}  // namespace kestrova
