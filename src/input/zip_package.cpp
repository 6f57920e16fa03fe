#include "input/zip_package.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrova {

namespace {

std::uint32_t le32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

std::uint16_t le16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      static_cast<unsigned char>(d[at + 1]) << 8);
}

std::runtime_error damaged_directory() {
    return std::runtime_error("文件已损坏（压缩包目录无效）");
}

// Owns a raw-deflate inflater.
class Inflater {
  public:
    Inflater() {
        if (::inflateInit2(&zs_, -MAX_WBITS) != Z_OK)
            throw std::runtime_error("无法解压工作簿的内容");
    }
    ~Inflater() { ::inflateEnd(&zs_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream* get() { return &zs_; }

  private:
    z_stream zs_{};
};

}  // namespace

// Every entry must lie inside the file, and no part may inflate beyond what a sheet of the
// format's limits can reasonably need.
ZipPackage::ZipPackage(std::string_view d) : data_(d) {
    constexpr std::uint64_t kMaxPartSize = 2ull << 30;
    constexpr std::size_t kEocd = 22;
    std::size_t eocd = std::string_view::npos;
    if (d.size() >= kEocd) {
        const std::size_t lowest = d.size() > kEocd + 65535 ? d.size() - kEocd - 65535 : 0;
        for (std::size_t at = d.size() - kEocd + 1; at-- > lowest;) {
            if (le32(d, at) == 0x06054b50) {
                eocd = at;
                break;
            }
        }
    }
    if (eocd == std::string_view::npos)
        throw std::runtime_error(
            "文件不是有效的xlsx文件（无法按ZIP压缩包读取，文件可能已损坏或不是Excel文件）");
    const std::size_t count = le16(d, eocd + 10);
    std::size_t at = le32(d, eocd + 16);
    for (std::size_t k = 0; k < count; ++k) {
        if (at > d.size() || d.size() - at < 46 || le32(d, at) != 0x02014b50)
            throw damaged_directory();
        Entry e;
        e.method = le16(d, at + 10);
        e.packed = le32(d, at + 20);
        e.unpacked = le32(d, at + 24);
        e.local = le32(d, at + 42);
        if (e.local + 30 + e.packed > d.size())
            throw damaged_directory();
        if (e.unpacked > kMaxPartSize)
            throw std::runtime_error("工作簿的内容过大，无法读取");
        const std::size_t name_size = le16(d, at + 28);
        if (d.size() - at - 46 >= name_size) {
            e.name = d.substr(at + 46, name_size);
            entries_.push_back(e);
        }
        at += 46 + name_size + le16(d, at + 30) + le16(d, at + 32);
    }
}

const ZipPackage::Entry* ZipPackage::find(std::string_view name) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

bool ZipPackage::read(std::string_view name, XmlText& into) const {
    const Entry* e = find(name);
    if (!e)
        return false;
    // The local header only tells where the data starts (its name and extra field may differ
    // in length from the directory's).
    const std::size_t local = static_cast<std::size_t>(e->local);
    const std::size_t start = local + 30 + le16(data_, local + 26) + le16(data_, local + 28);
    if (start > data_.size())
        throw std::runtime_error("zip error: failed to seek position to " + std::to_string(start) +
                                 ".");
    if (data_.size() - start < e->packed)
        throw std::runtime_error(
            "zip error: There is not enough stream left to fill requested length.");
    const auto* in = reinterpret_cast<const unsigned char*>(data_.data() + start);
    std::size_t size = static_cast<std::size_t>(e->unpacked);
    if (e->method == 0) {
        // Stored as it is: the bytes stored are the part, whatever size is declared.
        size = static_cast<std::size_t>(e->packed);
        std::memcpy(into.prepare(size), in, size);
    } else if (e->method == 8) {
        // Deflate cannot expand beyond about 1032:1: no memory is set aside for more than that,
        // whatever size is declared.
        size = static_cast<std::size_t>(std::min(e->unpacked, e->packed * 1032 + 1024));
        char* out = into.prepare(size);
        Inflater inflater;
        z_stream* zs = inflater.get();
        zs->next_in = const_cast<unsigned char*>(in);
        zs->avail_in = static_cast<uInt>(e->packed);
        zs->next_out = reinterpret_cast<unsigned char*>(out);
        zs->avail_out = static_cast<uInt>(size + 1);  // one byte more shows an overlong part
        const int rc = ::inflate(zs, Z_FINISH);
        // A part shorter than declared is read as it is (its end is checked by the XML
        // reader); one that does not end, or runs beyond the declared size, is damaged.
        if (rc != Z_STREAM_END || zs->total_out > size)
            throw std::runtime_error("文件已损坏（工作簿的内容无法解压）");
        size = zs->total_out;
    } else {
        return false;  // a compression this reader does not know: as if it were not there
    }
    into.finish(size);
    return true;
}

}  // namespace kestrova
