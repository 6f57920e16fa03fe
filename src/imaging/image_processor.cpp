#include "imaging/image_processor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/diag_log.hpp"
#include "common/file_ops.hpp"
#include "common/path_ext.hpp"
#include "common/run_names.hpp"
#include "common/whole_file.hpp"
#include "imaging/flat_image.hpp"
#include "imaging/quality_search.hpp"
#include "imaging/vips_support.hpp"

namespace kestrova {

namespace {

std::string failure_line(const char* prefix, const std::string& path, const std::string& error) {
    std::string line(prefix);
    line += last_component(path);
    line += ": ";
    line += error;
    return line;
}

}  // namespace

JpegBuffer ImageProcessor::_compress_to_buffer(const FlatImage& img, int quality) {
    // 4:2:0 chroma at every quality: libvips' default turns to 4:4:4 from quality 90, where
    // the size would jump and the search would no longer see sizes grow with the quality.
    // Sequential, and the metadata the image carries is kept, EXIF brought up to date.
    return JpegBuffer(
        img.image.jpegsave_buffer(vips::VImage::option()
                                      ->set("Q", quality)
                                      ->set("optimize_coding", true)
                                      ->set("interlace", false)
                                      ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)));
}

void ImageProcessor::_save_buffer(const JpegBuffer& buffer, const std::string& path,
                                  unsigned mode) {
    WholeFile file(path);
    // The rewritten file keeps the permissions the original had.
    (void)::fchmod(file.fd(), static_cast<mode_t>(mode));
    file.write(buffer.data(), buffer.size());
    file.commit_replacing(WholeFile::Flush::no);
}

std::optional<std::string> ImageProcessor::convert_to_jpg(const std::string& image_path,
                                                          const ConvertOptions& options) {
    const NameChooser& choose_name = options.choose_name;
    const std::string& read_from = options.read_from;
    try {
        ensure_vips_started();
        vips_error_clear();
        std::optional<JpegBuffer> jpeg;
        {
            const FlatImage img = open_flattened(read_from.empty() ? image_path : read_from);
            jpeg = _compress_to_buffer(img, kConversionQuality);
        }
        // The name is chosen only now that the image is encoded, just before the file is
        // created: an image that cannot be read never asks for one.
        const std::string wanted = std::string(path_stem(image_path)) + ".jpg";
        const auto next_name = [&] {
            return choose_name ? choose_name(wanted) : RunNames().unique_path(wanted);
        };
        std::string written;
        {
            WholeFile file(next_name());
            file.write(jpeg->data(), jpeg->size());
            jpeg.reset();
            if (options.replace) {
                file.commit_replacing(WholeFile::Flush::no);
                written = file.final_path();
            } else {
                written = file.commit(WholeFile::Flush::no, next_name);
            }
        }
        // The new file is complete and has its name; only now may the source go.
        if (read_from.empty())
            remove_file(image_path);
        return written;
    } catch (const std::exception& e) {
        diag_error(failure_line("转换失败 ", image_path, failure_text(e)));
    } catch (...) {
        diag_error(failure_line("转换失败 ", image_path, failure_text_unknown()));
    }
    return std::nullopt;
}

namespace {

// The image at `path` at the quality the size search finds; `mode` receives its permissions.
JpegBuffer compressed(const std::string& path, double target_min, double target_max, unsigned* mode,
                      int max_side) {
    ensure_vips_started();
    vips_error_clear();
    // Only the latest encoding is kept: the search never asks twice for one quality, and
    // holding every trial of a large photo would multiply the memory used.
    std::optional<JpegBuffer> latest;
    int latest_quality = -1;
    const FlatImage img = open_flattened(path, mode, max_side);
    const QualitySearchResult found = search_quality(
        [&](int quality) {
            latest.reset();
            latest = ImageProcessor::_compress_to_buffer(img, quality);
            latest_quality = quality;
            return latest->size();
        },
        target_min, target_max);
    // The 20th step can land on a quality tried earlier than the latest encoding; encoding is
    // deterministic, so encoding it again gives the bytes that step made.
    if (latest_quality != found.quality) {
        latest.reset();
        latest = ImageProcessor::_compress_to_buffer(img, found.quality);
    }
    return std::move(*latest);
}

}  // namespace

bool ImageProcessor::compress_image(const std::string& image_path, double target_min,
                                    double target_max, int max_side) {
    try {
        unsigned mode = 0644;
        const JpegBuffer jpeg = compressed(image_path, target_min, target_max, &mode, max_side);
        _save_buffer(jpeg, image_path, mode);
        return true;
    } catch (const std::exception& e) {
        diag_error(failure_line("压缩失败 ", image_path, failure_text(e)));
    } catch (...) {
        diag_error(failure_line("压缩失败 ", image_path, failure_text_unknown()));
    }
    return false;
}

bool ImageProcessor::convert_into(const std::string& from, WholeFile& to, const std::string& shown,
                                  std::string* cause) {
    std::string error;
    try {
        ensure_vips_started();
        vips_error_clear();
        const JpegBuffer jpeg = _compress_to_buffer(open_flattened(from), kConversionQuality);
        to.write(jpeg.data(), jpeg.size());
        return true;
    } catch (const std::exception& e) {
        error = failure_text(e);
    } catch (...) {
        error = failure_text_unknown();
    }
    diag_error(failure_line("转换失败 ", shown, error));
    if (cause != nullptr)
        *cause = error;
    return false;
}

bool ImageProcessor::compress_into(const std::string& from, WholeFile& to, const std::string& shown,
                                   double target_min, double target_max, int max_side) {
    try {
        const JpegBuffer jpeg = compressed(from, target_min, target_max, nullptr, max_side);
        to.write(jpeg.data(), jpeg.size());
        return true;
    } catch (const std::exception& e) {
        diag_error(failure_line("压缩失败 ", shown, failure_text(e)));
    } catch (...) {
        diag_error(failure_line("压缩失败 ", shown, failure_text_unknown()));
    }
    return false;
}

void ImageProcessor::check_header(const std::string& start) {
    ensure_vips_started();
    vips_error_clear();
    try {
        check_image_header(start);
    } catch (const std::exception& e) {
        throw std::runtime_error(failure_text(e));
    }
}

}  // namespace kestrova
