#pragma once

#include <optional>
#include <string>

// The image operations as the program loads them: built into a module of their own
// (kestrova_imaging.so, beside the executable), which the program opens with its first run.
// The image library and the dozens of libraries behind it then cost the window nothing when it
// opens. The module uses the program's own shared helpers (the file registry, the diagnostic
// log), which the executable exports to it.
namespace kestrova {

inline constexpr int kImagingModuleVersion = 1;
inline constexpr const char* kImagingModuleFile = "kestrova_imaging.so";
inline constexpr const char* kImagingModuleEntry = "kestrova_imaging_module";

struct ImagingModule {
    int version;
    void (*startup)(const char* argv0);
    std::optional<std::string> (*convert_to_jpg)(const std::string& image_path);
    bool (*compress_image)(const std::string& image_path, double target_min, double target_max);
};

}  // namespace kestrova

extern "C" {
// The module's one exported symbol.
using KestrovaImagingModuleFn = const kestrova::ImagingModule* (*)();
}
