#include "imaging/vips_support.hpp"

#include <vips/vips8>

#include <mutex>
#include <stdexcept>

#include "imaging/image_processor.hpp"

namespace kestrova {

namespace {

// Loaders for the formats servers send as product images. Everything else that libvips could
// open (SVG, PDF, FITS, raw, vips, Matrix, ...) is blocked: those parsers are large and not
// meant for untrusted files. ImageMagick stays reachable only for BMP (see flatten.cpp).
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",  "VipsForeignLoadWebp",
    "VipsForeignLoadTiff", "VipsForeignLoadHeif", "VipsForeignLoadMagick",
};

void drop_log_line(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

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
        // Decoder warnings ("premature end of data", "ignoring nclx profile") are noise on the
        // diagnostic log; real failures reach it as errors of the operation.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING), drop_log_line,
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
