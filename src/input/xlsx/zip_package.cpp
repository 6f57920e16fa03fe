#include "input/xlsx/zip_package.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "common/file_ops.hpp"
#include "common/unique_fd.hpp"

namespace kestrova {

namespace {

// No part of a workbook within the format's sheet limits comes near this.
constexpr std::uint64_t kMaxPartSize = 2ull << 30;
constexpr std::size_t kPiece = 256 << 10;

std::runtime_error not_zip() {
    return std::runtime_error(
        "文件不是有效的xlsx文件（无法按ZIP压缩包读取，文件可能已损坏或不是Excel文件）");
}
std::runtime_error damaged_directory() {
    return std::runtime_error("文件已损坏（压缩包目录无效）");
}
std::runtime_error damaged_part() {
    return std::runtime_error("文件已损坏（工作簿的内容无法解压）");
}
std::runtime_error too_large() {
    return std::runtime_error("工作簿的内容过大，无法读取");
}
std::runtime_error damaged_picture() {
    return std::runtime_error("图片数据已损坏");
}
std::runtime_error password() {
    return std::runtime_error("文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
}

struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Whether a part's first bytes are those of a JPEG, PNG or GIF image.
bool compressed_image(std::string_view start) {
    return start.starts_with("\xFF\xD8\xFF") || start.starts_with("\x89PNG\r\n\x1A\n") ||
           start.starts_with("GIF87a") || start.starts_with("GIF89a");
}

// An image of those formats is compressed already and hardly deflates: one whose bytes pass
// this many times its stored size (and kMinBomb) is a few kilobytes that claim gigabytes.
constexpr std::uint64_t kMaxImageRatio = 100;
constexpr std::uint64_t kMinBomb = 1 << 20;

zip_int64_t locate(zip_t* zip, std::string_view name) {
    // Names are compared as the bytes stored: a part's name is ASCII in every package.
    return zip_name_locate(zip, std::string(name).c_str(), ZIP_FL_ENC_RAW);
}

}  // namespace

ZipPackage::ZipPackage(const std::string& path) {
    // Opened here for the system's cause of a missing file or a folder; the archive is given a
    // descriptor of its own, which it closes.
    const UniqueFd fd = open_regular_file(path);
    const int own = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        throw OsError(errno, path);
    int err = 0;
    zip_ = zip_fdopen(own, ZIP_RDONLY, &err);
    if (zip_ == nullptr) {
        ::close(own);
        if (err == ZIP_ER_NOZIP)
            throw not_zip();
        throw damaged_directory();
    }
}

ZipPackage::~ZipPackage() {
    zip_discard(zip_);
}

std::uint64_t ZipPackage::declared_size(std::string_view name) const {
    const zip_int64_t index = locate(zip_, name);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
        return 0;
    return st.size;
}

std::uint64_t ZipPackage::stored_size(std::string_view name) const {
    const zip_int64_t index = locate(zip_, name);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_COMP_SIZE))
        return 0;
    return st.comp_size;
}

bool ZipPackage::read(std::string_view name,
                      const std::function<void(std::string_view)>& take) const {
    const zip_int64_t index = locate(zip_, name);
    if (index < 0)
        return false;
    const std::uint64_t declared = declared_size(name);
    if (declared > kMaxPartSize)
        throw too_large();
    const std::uint64_t most_for_image = std::max(stored_size(name) * kMaxImageRatio, kMinBomb);
    const std::unique_ptr<zip_file_t, FileClose> file(
        zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        switch (zip_error_code_zip(zip_get_error(zip_))) {
            case ZIP_ER_NOPASSWD:
            case ZIP_ER_WRONGPASSWD:
            case ZIP_ER_ENCRNOTSUPP:
                throw password();
            case ZIP_ER_COMPNOTSUPP:
                return false;  // a compression this reader does not know: as if it were not there
            default:
                throw damaged_directory();
        }
    }
    // libzip reads on past a part's declared size and checks its CRC only after the last byte:
    // the bytes are counted here, a part longer than it says is damaged (a few bytes of
    // directory could otherwise claim kilobytes and bring gigabytes), and an error at the end
    // fails the whole table.
    const auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
    std::uint64_t total = 0;
    bool image = false;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buf.get(), kPiece);
        if (n < 0)
            throw damaged_part();
        if (n == 0)
            break;
        const std::string_view piece(buf.get(), static_cast<std::size_t>(n));
        if (total == 0)
            image = compressed_image(piece);
        total += piece.size();
        if (total > declared)
            throw damaged_part();
        // Refused before the piece that passes is handed on: nothing past the bound is written.
        if (image && total > most_for_image)
            throw damaged_picture();
        take(piece);
    }
    return true;
}

}  // namespace kestrova
