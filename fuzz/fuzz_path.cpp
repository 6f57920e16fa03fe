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

    // The number goes before the extension, and the extension survives it; the name is cut to
    // fit a file name, at its stem, never in the folder.
    const std::string numbered = numbered_path(path, n);
    const std::string suffix = n == 0 ? std::string() : "_" + std::to_string(n);
    const std::string tail = suffix + std::string(ext);
    const std::string_view folder_part =
        std::string_view(path).substr(0, path.size() - comp.size());
    const std::string_view new_comp = last_component(numbered);
    FUZZ_CHECK(numbered.size() == folder_part.size() + new_comp.size());
    FUZZ_CHECK(std::string_view(numbered).starts_with(folder_part));
    FUZZ_CHECK(new_comp.size() <= kMaxNameBytes);
    if (comp.size() + suffix.size() <= kMaxNameBytes) {
        FUZZ_CHECK(numbered == std::string(stem) + tail);
    } else if (tail.size() < kMaxNameBytes) {
        // The stem's start, then the number and the extension whole.
        FUZZ_CHECK(new_comp.ends_with(tail));
        const std::string_view kept = new_comp.substr(0, new_comp.size() - tail.size());
        FUZZ_CHECK(comp.starts_with(kept));
        // The extension stays unless the cut leaves nothing but dots before it.
        if (!ext.empty() && kept.find_first_not_of('.') != std::string_view::npos)
            FUZZ_CHECK(path_extension(numbered) == ext);
    }
    if (ext.empty())
        FUZZ_CHECK(path_extension(numbered).empty());

    // A separator-free name appended to a folder is the new last component.
    const std::string_view name = comp;
    const std::string_view folder = std::string_view(path).substr(0, path.size() - comp.size());
    FUZZ_CHECK(last_component(join_path(folder, name)) == name);
    return 0;
}
