#include <cstring>
#include <string>

#include "common/file_ops.hpp"
#include "common/unique_fd.hpp"
#include "imaging/flat_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrova {

using vips::VImage;

const unsigned char* JpegBuffer::data() const {
    if (blob_ == nullptr)
        return nullptr;
    std::size_t len = 0;
    return static_cast<const unsigned char*>(vips_blob_get(blob_, &len));
}

std::size_t JpegBuffer::size() const {
    if (blob_ == nullptr)
        return 0;
    std::size_t len = 0;
    (void)vips_blob_get(blob_, &len);
    return len;
}

void JpegBuffer::reset() {
    if (blob_ != nullptr)
        vips_area_unref(VIPS_AREA(blob_));
    blob_ = nullptr;
}

namespace {

bool starts_with(const std::string& bytes, const char* magic) {
    return bytes.compare(0, std::strlen(magic), magic) == 0;
}

// ImageMagick can sniff and parse hundreds of formats, including scripts and vector files. It
// is here only for BMP, which no built-in loader of this libvips reads.
void check_loader(const std::string& bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader == nullptr)
        throw vips::VError();
    if (std::strncmp(loader, "magickload", 10) == 0 && !starts_with(bytes, "BM"))
        throw std::runtime_error("不支持的图片格式");
}

}  // namespace

FlatImage flatten_image(const std::string& bytes) {
    check_loader(bytes);
    // Truncated data must fail instead of decoding "successfully" with a grey tail.
    VImage img = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                         VImage::option()
                                             ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                             ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));

    // Only the header has been read so far; refuse a huge canvas before any pixel work.
    const unsigned long long pixels = static_cast<unsigned long long>(img.width()) *
                                      static_cast<unsigned long long>(img.height());
    if (pixels > kMaxPixels)
        throw std::runtime_error("图片过大: " + std::to_string(img.width()) + "x" +
                                 std::to_string(img.height()) + " 像素，上限 " +
                                 std::to_string(kMaxPixels) + " 像素");

    // Colour first, then depth, then alpha: flattening a 16-bit image against 255 would
    // composite on near-black.
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    if (img.has_alpha())
        img = img.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    if (img.bands() > 3)
        img = img.extract_band(0, VImage::option()->set("n", 3));
    if (img.bands() < 3) {
        // A single band labelled as colour (rare, but files say odd things): grey in all three.
        const VImage grey = img.extract_band(0);
        img = grey.bandjoin({grey, grey});
    }
    // Decode once; every encoding of the search reads these pixels.
    return FlatImage{img.copy_memory()};
}

FlatImage open_flattened(const std::string& path) {
    // Read the bytes ourselves: libvips would take "[...]" in a file name for load options.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw OsError(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw OsError(errno, path);
    if (!S_ISREG(st.st_mode))
        throw OsError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno, path);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    fd.reset();
    return flatten_image(bytes);
}

}  // namespace kestrova
