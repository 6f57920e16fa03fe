#include "input/xls/xls_pictures.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/config.hpp"
#include "input/xls/biff_records.hpp"
#include "input/xls/sheet_extras.hpp"

namespace kestrova {

namespace {

constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kMsoDrawingGroup = 0x00EB;
constexpr std::size_t kChunk = 64 << 10;
constexpr const char* kDamaged = "图片数据已损坏";

// The 14-byte file header that a device-independent bitmap lacks to be a BMP file: the file's
// size and where its pixels start, after the bitmap's header and colour table.
std::string bmp_file_header(std::string_view dib, std::uint64_t size) {
    if (dib.size() < 12)
        throw std::runtime_error(kDamaged);
    const std::uint32_t header = le32(dib, 0);
    std::uint64_t colours = 0;
    std::uint64_t entry = 4;
    std::uint64_t masks = 0;
    if (header == 12) {  // the oldest header: 16-bit sizes, 3-byte colours
        const unsigned bits = le16(dib, 10);
        colours = bits <= 8 ? 1u << bits : 0;
        entry = 3;
    } else if (header >= 40 && dib.size() >= 36) {
        const unsigned bits = le16(dib, 14);
        const std::uint32_t compression = le32(dib, 16);
        const std::uint32_t used = le32(dib, 32);
        colours = used != 0 ? used : bits <= 8 ? 1u << bits : 0;
        // Colour masks follow a 40-byte header; later headers hold them.
        if (header == 40)
            masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;
    } else {
        throw std::runtime_error(kDamaged);
    }
    const std::uint64_t total = 14 + size;
    const std::uint64_t pixels = std::min(total, 14 + header + masks + colours * entry);
    std::string h = "BM";
    for (const std::uint64_t v : {total, std::uint64_t{0}, pixels})
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>(v >> (8 * i));
    return h;
}

}  // namespace

XlsPictures::XlsPictures(const std::string& path) : stream_(path) {
    // The drawing group lies among the workbook's global records, before the first sheet: its
    // body and the CONTINUE records after it. Only the records' headers are read.
    std::uint64_t at = 0;
    bool in_group = false;
    char head[4];
    while (stream_.size() - at >= 4) {
        stream_.read(at, head, sizeof head);
        const std::string_view h(head, sizeof head);
        const std::uint16_t id = le16(h, 0);
        const std::uint16_t size = le16(h, 2);
        if (id == kEof || size > stream_.size() - at - 4)
            break;
        in_group = id == kMsoDrawingGroup || (id == kBiffContinue && in_group);
        if (in_group)
            group_.add(at + 4, size);
        at += 4 + size;
    }
    store_ = index_blip_store(
        group_, [this](std::uint64_t a, char* out, std::size_t n) { stream_.read(a, out, n); });
}

void XlsPictures::read_run(std::uint64_t at, char* out, std::size_t n) const {
    if (!group_.read([this](std::uint64_t a, char* o, std::size_t k) { stream_.read(a, o, k); }, at,
                     out, n))
        throw std::runtime_error(kDamaged);
}

void XlsPictures::read(const std::string& ref,
                       const std::function<void(std::string_view)>& piece) const {
    const std::uint32_t blip = xls_picture_blip(ref);
    if (blip == 0 || blip > store_.size() || store_[blip - 1].kind == BlipKind::Missing)
        throw std::runtime_error("工作簿中找不到图片: " + ref);
    const Blip& b = store_[blip - 1];
    if (b.size > Config::MAX_ITEM_BYTES)
        throw std::runtime_error("图片超过大小上限（256MB）");
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (std::uint64_t done = 0; done < b.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, b.size - done));
        {
            const std::lock_guard lock(mutex_);
            read_run(b.at + done, buffer.get(), n);
        }
        const std::string_view bytes(buffer.get(), n);
        if (done == 0 && b.kind == BlipKind::Dib)
            piece(bmp_file_header(bytes, b.size));
        piece(bytes);
        done += n;
    }
}

}  // namespace kestrova
