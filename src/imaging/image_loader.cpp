#include "imaging/image_loader.hpp"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrova {

namespace {

// The decoder's name without libvips' class prefix, e.g. "JpegBuffer".
std::string_view loader_kind(const char* loader) {
    std::string_view name(loader);
    constexpr std::string_view kPrefix = "VipsForeignLoad";
    if (name.starts_with(kPrefix))
        name.remove_prefix(kPrefix.size());
    return name;
}

}  // namespace

// The decoders for formats that servers send as product images. ImageMagick can sniff and parse
// hundreds of formats, scripts and vector files among them; it is here only for BMP, which no
// built-in decoder of this libvips reads.
const char* find_loader(const std::string& bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader == nullptr)
        throw vips::VError();
    const std::string_view name = loader_kind(loader);
    static constexpr std::string_view kDecoders[] = {"Jpeg", "Png",  "Nsgif",
                                                     "Webp", "Tiff", "Heif"};
    for (std::string_view decoder : kDecoders) {
        if (name.starts_with(decoder))
            return loader;
    }
    if (name.starts_with("Magick") && bytes.starts_with("BM"))
        return loader;
    std::string format(name.substr(0, name.rfind("Buffer")));
    for (char& c : format)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    throw std::runtime_error("不支持的图片格式 (" + format + ")");
}

bool loader_orients_pixels(const char* loader) {
    return loader_kind(loader).starts_with("Heif");
}

vips::VImage load_header(const char* loader, const std::string& bytes) {
    struct Unref {
        void operator()(VipsBlob* b) const { vips_area_unref(VIPS_AREA(b)); }
    };
    // The blob only points at `bytes`, which the caller keeps alive while pixels are read.
    const std::unique_ptr<VipsBlob, Unref> blob(vips_blob_new(nullptr, bytes.data(), bytes.size()));
    vips::VImage out;
    vips::VImage::call(loader, vips::VImage::option()
                                   ->set("buffer", blob.get())
                                   ->set("out", &out)
                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    return out;
}

}  // namespace kestrova
