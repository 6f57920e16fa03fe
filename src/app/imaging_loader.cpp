// The image operations of the program itself: each opens the image module on first use and
// calls into it. Tests and tools link the operations directly instead.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "app/imaging_module.hpp"
#include "common/diag_log.hpp"
#include "common/path_ext.hpp"
#include "imaging/image_processor.hpp"

namespace kestrova {

namespace {

struct Loaded {
    const ImagingModule* module = nullptr;
    std::string error;
};

std::string executable_folder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

Loaded load() {
    Loaded loaded;
    // Only the module installed beside the executable: no search path decides what code runs.
    const std::string path = executable_folder() + "/" + kImagingModuleFile;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loaded.error = std::string("无法加载图像处理模块: ") + (why ? why : path);
        return loaded;
    }
    // Never closed: the operations may run until the process ends.
    auto entry = reinterpret_cast<KestrovaImagingModuleFn>(::dlsym(handle, kImagingModuleEntry));
    const ImagingModule* module = entry ? entry() : nullptr;
    if (!module || module->version != kImagingModuleVersion) {
        loaded.error = "无法加载图像处理模块: 版本不符 " + path;
        return loaded;
    }
    loaded.module = module;
    return loaded;
}

const Loaded& loaded() {
    static const Loaded instance = load();
    return instance;
}

void report(const char* prefix, const std::string& image_path) {
    diag_error(std::string(prefix) + std::string(last_component(image_path)) + ": " +
               loaded().error);
}

}  // namespace

void imaging_startup(const char* argv0) {
    if (const ImagingModule* m = loaded().module)
        m->startup(argv0);
    else
        diag_error(loaded().error);
}

std::optional<std::string> ImageProcessor::convert_to_jpg(const std::string& image_path) {
    if (const ImagingModule* m = loaded().module)
        return m->convert_to_jpg(image_path);
    report("转换失败 ", image_path);
    return std::nullopt;
}

bool ImageProcessor::compress_image(const std::string& image_path, double target_min,
                                    double target_max) {
    if (const ImagingModule* m = loaded().module)
        return m->compress_image(image_path, target_min, target_max);
    report("压缩失败 ", image_path);
    return false;
}

}  // namespace kestrova
