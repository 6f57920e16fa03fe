#include "input/text/csv_reader.hpp"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "input/table_read.hpp"
#include "input/text/ascii_scan.hpp"
#include "input/text/csv_parser.hpp"
#include "input/text/text_decode.hpp"
#include "input/text/utf8_check.hpp"

namespace kestrova {

namespace {

enum class Encoding { Utf8, Gbk, Gb2312 };

// The file is not valid in the encoding being tried.
struct DecodeFailure {};

constexpr std::size_t kChunk = 1 << 20;
// A record that gives an item (a URL and a SKU) takes some 64 bytes or more.
constexpr std::size_t kMinRecord = 64;
// The start of a file where the first record is looked for its delimiter.
constexpr std::size_t kDelimiterScan = 64 << 10;

class FileReader {
  public:
    explicit FileReader(const std::string& path) : path_(path), fd_(open_regular_file(path)) {}

    std::size_t size() const {
        struct stat st {};
        return ::fstat(fd_.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }

    // Reads up to `max` bytes into `buf`; returns the count, 0 at the end of the file.
    std::size_t read(char* buf, std::size_t max) {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf, max);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                throw OsError(errno, path_);
        }
    }

  private:
    std::string path_;
    UniqueFd fd_;
};

// A read buffer: an undecided tail carried over from the previous chunk, then new bytes.
// Never zero-filled: every byte handed on was read.
class ChunkBuffer {
  public:
    ChunkBuffer() : data_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // Reads the next chunk after the kept tail; returns the count, 0 at the end of the file.
    std::size_t fill(FileReader& file) {
        const std::size_t got = file.read(data_.get() + size_, std::min(kChunk, kCapacity - size_));
        size_ += got;
        return got;
    }
    // Drops the first `n` bytes, keeping the rest (at most a few bytes) for the next chunk.
    void consume(std::size_t n) {
        std::memmove(data_.get(), data_.get() + n, size_ - n);
        size_ -= n;
    }

  private:
    // The kept tail is an incomplete character: a few bytes, never a chunk.
    static constexpr std::size_t kCapacity = kChunk + 64;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

void read_utf8(const std::string& path, char delim, TableRows& sink) {
    FileReader file(path);
    sink.expect_rows(file.size() / kMinRecord);
    CsvParser parser(sink, delim);
    ChunkBuffer buf;
    for (;;) {
        const bool at_end = buf.fill(file) == 0;
        const Utf8Check check = check_utf8(buf.data(), buf.size(), at_end);
        if (!check.valid)
            throw DecodeFailure{};
        parser.feed(buf.data(), check.complete);
        buf.consume(check.complete);
        if (at_end)
            break;
    }
    parser.finish();
}

void read_legacy(const std::string& path, Encoding enc, char delim, TableRows& sink) {
    FileReader file(path);
    sink.expect_rows(file.size() / kMinRecord);
    Iconv cv("UTF-8", enc == Encoding::Gbk ? "GBK" : "GB2312");
    LoneEuroCheck euro;
    CsvParser parser(sink, delim);
    ChunkBuffer in;  // unconverted tail (an incomplete character) followed by new bytes
    // Two bytes become at most three.
    constexpr std::size_t kOut = kChunk * 2 + 256;
    const auto out = std::make_unique_for_overwrite<char[]>(kOut);
    for (;;) {
        const std::size_t tail = in.size();
        const std::size_t got = in.fill(file);
        if (got == 0) {
            if (in.size() != 0)
                throw DecodeFailure{};  // a character cut off by the end of the file
            break;
        }
        if (enc == Encoding::Gbk && !euro.ok(in.data() + tail, got))
            throw DecodeFailure{};
        // ASCII stands for itself in both encodings and is copied as it is; iconv converts the
        // runs of two-byte characters between (a byte from 0x80 up leads a character, and its
        // second byte may look like ASCII).
        const char* p = in.data();
        const char* const end = p + in.size();
        char* dst = out.get();
        while (p < end) {
            const char* q = skip_ascii(p, end);
            std::memcpy(dst, p, static_cast<std::size_t>(q - p));
            dst += q - p;
            p = q;
            if (p == end)
                break;
            while (q < end && static_cast<unsigned char>(*q) >= 0x80)
                q += end - q >= 2 ? 2 : 1;
            char* src = const_cast<char*>(p);
            std::size_t src_left = static_cast<std::size_t>(q - p);
            std::size_t dst_left = kOut - static_cast<std::size_t>(dst - out.get());
            if (::iconv(cv.get(), &src, &src_left, &dst, &dst_left) ==
                static_cast<std::size_t>(-1)) {
                if (errno == EILSEQ)
                    throw DecodeFailure{};
                if (errno != EINVAL)
                    throw std::runtime_error(std::strerror(errno));
                if (q != end)  // only the chunk's end can cut a character
                    throw DecodeFailure{};
            }
            p = src;
            if (src_left != 0)
                break;  // a character cut off by the chunk's end: kept for the next chunk
        }
        parser.feed(out.get(), static_cast<std::size_t>(dst - out.get()));
        in.consume(static_cast<std::size_t>(p - in.data()));
    }
    parser.finish();
}

// Text with a UTF-16 byte-order mark, as spreadsheet programs export "Unicode text". Decoded
// whole: such exports are small next to the tables that come as CSV.
void read_utf16(const std::string& path, TableRows& sink) {
    const std::string data = read_whole_file(path);
    const char* const encoding = utf16_bom_encoding(data);
    if (!encoding)
        throw DecodeFailure{};
    // Fails on a lone surrogate, or a character cut off by the end.
    std::optional<std::string> decoded = decode_to_utf8(std::string_view(data).substr(2), encoding);
    if (!decoded)
        throw DecodeFailure{};
    const std::string text = std::move(*decoded);
    sink.expect_rows(text.size() / kMinRecord);
    CsvParser parser(sink, detect_delimiter(text));
    parser.feed(text.data(), text.size());
    parser.finish();
}

}  // namespace

void read_text_table(const std::string& path, TableRows& sink, bool tab_rule) {
    std::string start(kDelimiterScan, '\0');
    start.resize(FileReader(path).read(start.data(), start.size()));
    if (utf16_bom_encoding(start)) {
        try {
            read_utf16(path, sink);
            return;
        } catch (const DecodeFailure&) {
            sink.clear();
            throw UnknownEncoding{};
        }
    }
    const char delim = tab_rule ? detect_delimiter(start) : ',';
    for (const Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Gb2312}) {
        try {
            if (enc == Encoding::Utf8)
                read_utf8(path, delim, sink);
            else
                read_legacy(path, enc, delim, sink);
            return;
        } catch (const DecodeFailure&) {
            sink.clear();  // read again from the start in the next encoding
        }
    }
    throw UnknownEncoding{};
}

void read_csv(const std::string& path, TableRows& sink) {
    try {
        read_text_table(path, sink, false);
    } catch (const UnknownEncoding&) {
        throw ParseError("无法解析CSV文件编码");
    } catch (const ColumnChoiceError&) {
        throw;
    } catch (const std::exception& e) {
        throw ParseError(std::string("CSV文件解析失败: ") + e.what());
    }
}

}  // namespace kestrova
