// The path-extension rule and the numbered names formed from it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config.hpp"
#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/text.hpp"
#include "fuzz_support.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const unsigned long n = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned long>(1, 20)
                                             : in.ConsumeIntegral<unsigned long>();
    const std::string path = in.ConsumeRemainingBytesAsString();

    const std::string_view ext = path_extension(path);
    const std::string_view stem = path_stem(path);
    const std::string_view comp = last_component(path);

    FUZZ_CHECK(std::string(stem) + std::string(ext) == path);
    FUZZ_CHECK(comp.find_first_of("/\\") == std::string_view::npos);
    FUZZ_CHECK(std::string_view(path).ends_with(comp));
    FUZZ_CHECK(comp.ends_with(ext));
    if (!ext.empty()) {
        // One dot, at the front, and something other than dots before it in the component.
        FUZZ_CHECK(ext.front() == '.');
        FUZZ_CHECK(ext.find('.', 1) == std::string_view::npos);
        const std::string_view before = comp.substr(0, comp.size() - ext.size());
        FUZZ_CHECK(before.find_first_not_of('.') != std::string_view::npos);
    } else if (comp.find('.') != std::string_view::npos) {
        // No extension although the component has a dot: only dots stand before its last dot.
        const std::string_view before = comp.substr(0, comp.rfind('.'));
        FUZZ_CHECK(before.find_first_not_of('.') == std::string_view::npos);
    }
    FUZZ_CHECK(has_allowed_extension(path) == Config::is_allowed_extension(to_lower(ext)));

    // The number goes before the extension, and the extension survives it.
    const std::string numbered = numbered_path(path, n);
    const std::string suffix = "_" + std::to_string(n);
    FUZZ_CHECK(numbered == std::string(stem) + suffix + std::string(ext));
    FUZZ_CHECK(path_extension(numbered) == ext);
    FUZZ_CHECK(path_stem(numbered) == std::string(stem) + suffix);

    // A separator-free name appended to a folder is the new last component.
    const std::string_view name = comp;
    const std::string_view folder = std::string_view(path).substr(0, path.size() - comp.size());
    FUZZ_CHECK(last_component(join_path(folder, name)) == name);
    return 0;
}
