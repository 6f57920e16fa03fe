#include "imaging/vips_support.hpp"

#include <vips/vips8>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "imaging/image_processor.hpp"

namespace kestrova {

namespace {

// Loaders for the formats servers send as product images. Everything else that libvips could
// open (SVG, PDF, FITS, raw, vips, Matrix, ...) is blocked: those parsers are large and not
// meant for untrusted files. ImageMagick stays reachable only for BMP (see image_loader.cpp).
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",  "VipsForeignLoadWebp",
    "VipsForeignLoadTiff", "VipsForeignLoadHeif", "VipsForeignLoadMagick",
};

std::atomic<unsigned> tile_errors{0};
std::mutex warning_mutex;
std::string last_warning;

// Decoder warnings ("premature end of data", "ignoring nclx profile") are kept off the
// diagnostic log. A pixel region that failed to compute is only reported as a warning, though,
// and the pipeline then completes as if nothing happened: count those, so that a decode can
// tell it produced no real pixels.
void note_log_line(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (message == nullptr)
        return;
    const std::string_view text(message);
    if (text.find("error in tile") != std::string_view::npos) {
        ++tile_errors;
        return;
    }
    std::lock_guard lock(warning_mutex);
    last_warning = text;
}

std::once_flag start_once;
bool started = false;

std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // libvips joins the messages of nested failures with line breaks.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "; ";
        else if (c != '\r')
            out += c;
    }
    return out;
}

}  // namespace

void ensure_vips_started(const char* argv0) {
    std::call_once(start_once, [argv0] {
        if (VIPS_INIT(argv0 != nullptr ? argv0 : "kestrova") != 0) {
            vips_error_clear();
            return;
        }
        // The program rewrites files under their own names; a cached operation would hand back
        // the image of the replaced file.
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING), note_log_line,
                          nullptr);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* name : kAllowedLoaders)
            vips_operation_block_set(name, FALSE);
        started = true;
    });
    if (!started)
        throw std::runtime_error("图片库无法启动");
}

void imaging_startup(const char* argv0) {
    try {
        ensure_vips_started(argv0);
    } catch (const std::exception&) {
        // Each operation reports the failure on the diagnostic log when it is called.
    }
}

unsigned failed_regions() {
    return tile_errors.load();
}

std::string take_decoder_reason() {
    // The failed region's own error, when the decoder left one, says most.
    std::string reason = one_line(vips_error_buffer());
    vips_error_clear();
    std::lock_guard lock(warning_mutex);
    if (reason.empty())
        reason = last_warning;
    last_warning.clear();
    return reason;
}

void forget_decoder_warnings() {
    std::lock_guard lock(warning_mutex);
    last_warning.clear();
}

std::string failure_text(const std::exception& e) {
    std::string text = one_line(e.what());
    vips_error_clear();
    return text.empty() ? std::string("未知错误") : text;
}

std::string failure_text_unknown() {
    vips_error_clear();
    return "未知错误";
}

}  // namespace kestrova
