#include "imaging/image_loader.hpp"

#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrova {

namespace {

bool starts_with(const std::string& bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// JPEG, PNG and GIF are most of what servers send. libvips finds a decoder by asking every
// loader class in turn, which on a small image costs a noticeable share of the whole
// conversion; these signatures are stricter than the checks of the loaders libvips would pick
// for them, so the choice stays the same. Everything else is looked up.
const char* sniff(const std::string& bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "\xFF\xD8\xFF"sv))
        return "VipsForeignLoadJpegBuffer";
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv))
        return "VipsForeignLoadPngBuffer";
    if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv))
        return "VipsForeignLoadNsgifBuffer";
    return nullptr;
}

}  // namespace

std::string_view loader_kind(const char* loader) {
    std::string_view name(loader);
    constexpr std::string_view kPrefix = "VipsForeignLoad";
    if (name.starts_with(kPrefix))
        name.remove_prefix(kPrefix.size());
    return name;
}

// The decoders for formats that servers send as product images. ImageMagick can sniff and parse
// hundreds of formats, scripts and vector files among them; it is here only for BMP, which no
// built-in decoder of this libvips reads.
const char* find_loader(const std::string& bytes) {
    if (const char* known = sniff(bytes))
        return known;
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
    if (name.starts_with("Magick") && starts_with(bytes, "BM"))
        return loader;
    std::string format(name.substr(0, name.rfind("Buffer")));
    for (char& c : format)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    throw std::runtime_error("不支持的图片格式 (" + format + ")");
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
