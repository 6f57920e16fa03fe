// JPEG encoding straight on libjpeg(-turbo), from the flattened pixels in memory.
//
// libvips' own writer builds an operation, a copy of the image, a sink with its worker
// threads and a 4 KB output target for every encoding; on small images that costs more than
// the encoding itself, and the quality search encodes up to 20 times. The metadata markers
// are worked out once per image instead, exactly as libvips' writer would write them, and
// each encoding only runs the compressor.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/flat_image.hpp"

// The EXIF updater of libvips' JPEG writer (exported by libvips, declared in its private
// headers): parses the image's EXIF, or makes a fresh block when there is none, brings the
// resolution, the pixel dimensions and the orientation up to date with the image and stores
// the result back on the image. Calling it keeps our EXIF exactly what libvips would write.
extern "C" int vips__exif_update(VipsImage* image);

namespace kestrova {

namespace {

// libjpeg caps one marker's payload at 65533 bytes; libvips leaves out a larger EXIF or IPTC
// block, and an XMP packet above 60000 bytes, rather than split them.
constexpr std::size_t kMaxMarkerPayload = 65533;
constexpr std::size_t kMaxXmp = 60000;
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";

// An ICC profile goes into numbered APP2 chunks: "ICC_PROFILE\0", the chunk number and count.
constexpr char kIccSignature[] = "ICC_PROFILE";
constexpr std::size_t kIccOverhead = sizeof kIccSignature + 2;
constexpr std::size_t kIccChunk = kMaxMarkerPayload - kIccOverhead;

bool blob(const vips::VImage& img, const char* field, const void** data, std::size_t* len) {
    return img.get_typeof(field) != 0 &&
           vips_image_get_blob(img.get_image(), field, data, len) == 0;
}

// The output grows in one block, which realloc can usually extend in place or remap, instead
// of libjpeg's own memory destination that copies into a fresh buffer at every doubling.
struct GrowingDest {
    jpeg_destination_mgr pub;
    unsigned char* buf;
    std::size_t capacity;
    std::size_t length;
};

void dest_init(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDest*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buf;
    dest->pub.free_in_buffer = dest->capacity;
}

boolean dest_grow(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDest*>(cinfo->dest);
    const std::size_t grown = dest->capacity * 2;
    auto* bigger = static_cast<unsigned char*>(std::realloc(dest->buf, grown));
    if (bigger == nullptr)
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest->buf = bigger;
    dest->pub.next_output_byte = bigger + dest->capacity;
    dest->pub.free_in_buffer = grown - dest->capacity;
    dest->capacity = grown;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<GrowingDest*>(cinfo->dest);
    dest->length = dest->capacity - dest->pub.free_in_buffer;
}

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void no_output(j_common_ptr) {}

void write_icc(j_compress_ptr cinfo, const std::string& profile) {
    const std::size_t count = (profile.size() + kIccChunk - 1) / kIccChunk;
    std::size_t offset = 0;
    for (std::size_t n = 1; offset < profile.size(); ++n) {
        const std::size_t len = std::min(kIccChunk, profile.size() - offset);
        jpeg_write_m_header(cinfo, JPEG_APP0 + 2, static_cast<unsigned>(len + kIccOverhead));
        for (const char c : kIccSignature)
            jpeg_write_m_byte(cinfo, static_cast<unsigned char>(c));
        jpeg_write_m_byte(cinfo, static_cast<int>(n));
        jpeg_write_m_byte(cinfo, static_cast<int>(count));
        for (std::size_t i = 0; i < len; ++i)
            jpeg_write_m_byte(cinfo, static_cast<unsigned char>(profile[offset + i]));
        offset += len;
    }
}

// Only plain data lives in this frame: libjpeg reports errors by longjmp, which skips
// destructors. Returns false with `err.message` set on failure; `dest.buf` is then freed.
bool compress(jpeg_compress_struct& cinfo, ErrorJump& err, GrowingDest& dest, const FlatImage& img,
              JSAMPROW* rows, int quality) {
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(dest.buf);
        dest.buf = nullptr;
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(img.width());
    cinfo.image_height = static_cast<JDIMENSION>(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // libjpeg's defaults: YCbCr with 4:2:0 chroma at every quality (libvips' own default turns
    // 4:4:4 from quality 90, where the size would jump), baseline, no restart markers. No JFIF
    // header: the EXIF block carries the resolution, and readers are confused by both.
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = TRUE;
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (const JpegMarker& m : img.markers) {
        if (m.icc_profile)
            write_icc(&cinfo, m.payload);
        else
            jpeg_write_marker(&cinfo, m.code, reinterpret_cast<const JOCTET*>(m.payload.data()),
                              static_cast<unsigned>(m.payload.size()));
    }
    VipsImage* in = img.image.get_image();
    for (int y = 0; y < img.height(); ++y)
        rows[y] = VIPS_IMAGE_ADDR(in, 0, y);
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline,
                             cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::vector<JpegMarker> jpeg_metadata_markers(const vips::VImage& img) {
    // A header of our own: the update stores the new EXIF on the image it is given.
    vips::VImage meta = img.copy();
    if (vips__exif_update(meta.get_image()) != 0)
        throw vips::VError();
    std::vector<JpegMarker> markers;
    const void* data = nullptr;
    std::size_t len = 0;
    if (blob(meta, VIPS_META_EXIF_NAME, &data, &len) && len <= kMaxMarkerPayload)
        markers.push_back({JPEG_APP0 + 1, std::string(static_cast<const char*>(data), len)});
    if (blob(meta, VIPS_META_XMP_NAME, &data, &len) && len <= kMaxXmp) {
        std::string payload(kXmpNamespace, sizeof kXmpNamespace);  // with its NUL
        payload.append(static_cast<const char*>(data), len);
        markers.push_back({JPEG_APP0 + 1, std::move(payload)});
    }
    if (blob(meta, VIPS_META_IPTC_NAME, &data, &len) && len <= kMaxMarkerPayload)
        markers.push_back({JPEG_APP0 + 13, std::string(static_cast<const char*>(data), len)});
    if (blob(meta, VIPS_META_ICC_NAME, &data, &len) && len > 0)
        markers.push_back({JPEG_APP0 + 2, std::string(static_cast<const char*>(data), len), true});
    return markers;
}

JpegBuffer encode_jpeg(const FlatImage& img, int quality) {
    const VipsImage* in = img.image.get_image();
    if (img.image.bands() != 3 || img.image.format() != VIPS_FORMAT_UCHAR || in->data == nullptr)
        throw std::logic_error("encode_jpeg: the image is not flattened into memory");
    // A guess that holds most encodings of the search without growing: an eighth of the
    // pixel bytes, at least 64 KB.
    const std::size_t pixel_bytes =
        static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height()) * 3;
    GrowingDest dest{};
    dest.capacity = std::max<std::size_t>(pixel_bytes / 8, 64 * 1024);
    dest.buf = static_cast<unsigned char*>(std::malloc(dest.capacity));
    if (dest.buf == nullptr)
        throw std::bad_alloc();
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_grow;
    dest.pub.term_destination = dest_term;

    std::vector<JSAMPROW> rows(static_cast<std::size_t>(img.height()));
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = no_output;
    if (!compress(cinfo, err, dest, img, rows.data(), quality))
        throw std::runtime_error(std::string("JPEG 编码失败: ") + err.message);
    return JpegBuffer(dest.buf, dest.length);
}

}  // namespace kestrova
