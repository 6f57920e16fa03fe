// The program's image operations come from a module it opens on first use. They must behave as
// the linked ones do, and the module must use the program's own file registry and log.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/imaging_module.hpp"
#include "imaging/image_processor.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

bool image_library_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libvips") != std::string::npos;
}

bool is_jpeg(const std::string& path) {
    const std::string bytes = read_file(path);
    return bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
}

}  // namespace

using ImagingModuleTest = TempDirTest;

// One test, in order: what happens before the first use is part of what is checked.
TEST_F(ImagingModuleTest, OpensOnFirstUseAndWorksAsTheLinkedOperations) {
    EXPECT_FALSE(image_library_loaded()) << "the image library must not load with the program";

    const std::string webp = tmp.file("A.B.webp");
    std::filesystem::copy_file(data_path("imaging/data/rgba.webp"), webp);
    imaging_startup("imaging_module_test");
    EXPECT_TRUE(image_library_loaded());

    const std::optional<std::string> jpg = ImageProcessor::convert_to_jpg(webp);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(*jpg, tmp.file("A.B.jpg"));
    EXPECT_TRUE(is_jpeg(*jpg));
    EXPECT_FALSE(std::filesystem::exists(webp));

    const std::string png = tmp.file("P.png");
    std::filesystem::copy_file(data_path("imaging/data/rgba.png"), png);
    EXPECT_TRUE(ImageProcessor::compress_image(png, 50, 80));
    EXPECT_TRUE(is_jpeg(png));

    // Not an image: the operation's own failure, the file left as it was.
    const std::string text = tmp.file("T.png");
    write_file(text, "not an image");
    EXPECT_FALSE(ImageProcessor::compress_image(text, 50, 80));
    EXPECT_EQ(read_file(text), "not an image");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 3);

    // The module keeps no registry of its own: a close during a run must find its files.
    const auto module_path =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / kImagingModuleFile;
    void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(::dlsym(module, "_ZN8kestrova12PendingFiles8instanceEv"), nullptr);
    ::dlclose(module);
}
