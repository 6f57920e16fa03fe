// The limit of the 50-80 KB quality search: decode once, then encode each distinct quality
// the search visits exactly once, straight on libjpeg-turbo's libjpeg API into memory (optimised
// Huffman tables, 4:2:0, baseline), writing nothing. Independent of our code on purpose.
//   imaging_bench_limit <scratch-folder> <file>...
// JPEG and PNG inputs. Prints "<file name> <seconds> <bytes of the chosen encoding> <distinct
// qualities encoded> <seconds including a crash-safe write of the result>"; the written file is
// removed again.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Rows are packed top to bottom with three bytes a pixel and no padding, so row y starts at y *
// width * 3. Both decoders produce this layout and encode() relies on it.
struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// mgr has to stay the first member: libjpeg only knows the jpeg_error_mgr, and on_jpeg_error casts
// that pointer back to reach jump.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. The jump
// lands in the setjmp of the decode or encode in progress, which cleans up and throws from C++
// code instead of through libjpeg's C frames.
void on_jpeg_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1);
}

Rgb decode_jpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    JpegErr err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    Rgb out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error("jpeg decode failed");
    }
    jpeg_create_decompress(&cinfo);
    // The source is not copied, so bytes must stay alive until decompression has finished.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Takes effect only between reading the header and starting decompression. Greyscale and YCbCr
    // files both come out as three bytes a pixel; one libjpeg cannot convert, such as CMYK, ends
    // in the error branch.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Alpha is composited onto white in sRGB values, out = (c * a + 255 * (255 - a)) / 255, as the
// program does (libpng's own background option would composite in linear light).
Rgb decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw std::runtime_error(image.message);
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Chosen before PNG_IMAGE_SIZE, which computes the buffer from the format. libpng converts
    // palette, grey and 16-bit images to these 8-bit layouts.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> decoded(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr))
        throw std::runtime_error(image.message);
    Rgb out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    if (!alpha) {
        out.pixels = std::move(decoded);
        return out;
    }
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
    out.pixels.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = decoded[i * 4 + 3];
        // Adding 127 rounds to the nearest value: c = 50 with a = 100 gives 44525 / 255 = 174.6,
        // stored as 175 where plain division would give 174.
        for (int c = 0; c < 3; ++c)
            out.pixels[i * 3 + c] =
                static_cast<unsigned char>((decoded[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    return out;
}

// jpeg_mem_dest allocates its buffer with malloc, hence std::free as the deleter.
struct Encoded {
    std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
    std::size_t size = 0;
};

Encoded encode(const Rgb& img, int quality) {
    jpeg_compress_struct cinfo{};
    JpegErr err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buf);
        throw std::runtime_error("jpeg encode failed");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buf, &len);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Follows jpeg_set_defaults, which would overwrite the tables set here. TRUE keeps the
    // quantisation values within the baseline limit of 255.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(img.pixels.data()) +
                       static_cast<std::size_t>(cinfo.next_scanline) * img.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Encoded out;
    // Destroying the compressor leaves the output buffer to the caller; ownership passes to the
    // result here.
    out.data.reset(buf);
    out.size = len;
    return out;
}

// The crash-safe rewrite the program does: temporary file, fsync, rename over the target.
void write_durably(const Encoded& jpeg, const std::string& path) {
    // Next to the target, so the rename stays within one filesystem. O_EXCL makes an existing
    // temporary file an error instead of overwriting it.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The order matters: each step runs only if the one before succeeded, a short write counts as
    // failure, and the data is flushed before the rename puts it under the final name.
    if (fd < 0 || ::write(fd, jpeg.data.get(), jpeg.size) != static_cast<ssize_t>(jpeg.size) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("write failed: " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <scratch-folder> <file>...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path scratch = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path src = argv[i];
        std::ifstream in(src, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const auto t0 = std::chrono::steady_clock::now();
        const bool is_png = bytes.rfind("\x89PNG", 0) == 0;
        const Rgb img = is_png ? decode_png(bytes) : decode_jpeg(bytes);
        std::map<int, std::size_t> sizes;
        Encoded latest;
        int latest_q = 0, q = 85;
        // count limits visits, not encodings. An image that stays above 80 KB goes 85, 77, ... 13,
        // 10 and then repeats 10 until visit 20, with 11 encodings; one that stays below 50 KB
        // encodes only 85, 90 and 95.
        for (int count = 1;; ++count) {
            auto it = sizes.find(q);
            if (it == sizes.end()) {
                // Frees the previous encoding first, so two are not held at once.
                latest = Encoded{};
                latest = encode(img, q);
                latest_q = q;
                it = sizes.emplace(q, latest.size).first;
            }
            const double kb = static_cast<double>(it->second) / 1024.0;
            if ((kb >= 50 && kb <= 80) || count >= 20)
                break;
            q = kb > 80 ? std::max(10, q - 8) : std::min(95, q + 5);
        }
        const auto t1 = std::chrono::steady_clock::now();
        // The search can stop at its visit limit on a quality whose size was remembered but whose
        // bytes were since replaced. Encoding it again falls after t1, so it counts only towards
        // the second time.
        if (latest_q != q)
            latest = encode(img, q);
        // The result takes the input's file name and is deleted afterwards, so the scratch folder
        // must not be the one holding the input.
        const std::filesystem::path out = scratch / src.filename();
        write_durably(latest, out.string());
        const auto t2 = std::chrono::steady_clock::now();
        std::filesystem::remove(out);
        std::printf("%s %.6f %zu %zu %.6f\n", src.filename().c_str(),
                    std::chrono::duration<double>(t1 - t0).count(), latest.size, sizes.size(),
                    std::chrono::duration<double>(t2 - t0).count());
    }
    return 0;
}
