#include "input/csv_reader.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "input/csv_parser.hpp"
#include "input/utf8_check.hpp"

namespace kestrova {

namespace {

enum class Encoding { Utf8, Gbk, Gb2312 };

// The file is not valid in the encoding being tried.
struct DecodeFailure {};

constexpr std::size_t kChunk = 1 << 20;

// Owns a glibc iconv descriptor.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::strerror(errno));
    }
    ~Iconv() { ::iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// glibc's GBK maps a lone 0x80 to the euro sign; the GBK table proper has no such byte, and a
// file holding it is better tried as the next encoding. Tracks lead/trail positions across
// chunks.
class LoneEuroCheck {
  public:
    bool ok(const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(p[i]);
            if (trail_) {
                trail_ = false;
            } else if (b == 0x80) {
                return false;
            } else if (b > 0x80) {
                trail_ = true;
            }
        }
        return true;
    }

  private:
    bool trail_ = false;
};

class FileReader {
  public:
    explicit FileReader(const std::string& path) : path_(path) {
        fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_)
            throw OsError(errno, path);
    }

    std::size_t size() const {
        struct stat st {};
        return ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode)
                   ? static_cast<std::size_t>(st.st_size)
                   : 0;
    }

    // Appends up to `max` bytes to `buf`; returns the count, 0 at the end of the file.
    std::size_t read(std::string& buf, std::size_t max) {
        const std::size_t old = buf.size();
        buf.resize(old + max);
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buf.data() + old, max);
            if (n >= 0) {
                buf.resize(old + static_cast<std::size_t>(n));
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                const int err = errno;
                buf.resize(old);
                throw OsError(err, path_);
            }
        }
    }

  private:
    std::string path_;
    UniqueFd fd_;
};

void read_utf8(const std::string& path, RecordSink& sink) {
    FileReader file(path);
    sink.file_size(file.size());
    CsvParser parser(sink);
    std::string buf;  // undecided tail of the previous chunk, then the new bytes
    for (;;) {
        const std::size_t got = file.read(buf, kChunk);
        const bool at_end = got == 0;
        const Utf8Check check = check_utf8(buf.data(), buf.size(), at_end);
        if (!check.valid)
            throw DecodeFailure{};
        parser.feed(buf.data(), check.complete);
        buf.erase(0, check.complete);
        if (at_end)
            break;
    }
    parser.finish();
}

void read_legacy(const std::string& path, Encoding enc, RecordSink& sink) {
    FileReader file(path);
    sink.file_size(file.size());
    Iconv cv("UTF-8", enc == Encoding::Gbk ? "GBK" : "GB2312");
    LoneEuroCheck euro;
    CsvParser parser(sink);
    std::string in;  // unconverted tail (an incomplete character) followed by new bytes
    std::string out;
    for (;;) {
        const std::size_t tail = in.size();
        const std::size_t got = file.read(in, kChunk);
        if (got == 0) {
            if (!in.empty())
                throw DecodeFailure{};  // a character cut off by the end of the file
            break;
        }
        if (enc == Encoding::Gbk && !euro.ok(in.data() + tail, got))
            throw DecodeFailure{};
        out.resize(in.size() * 2 + 16);
        char* src = in.data();
        std::size_t src_left = in.size();
        char* dst = out.data();
        std::size_t dst_left = out.size();
        if (::iconv(cv.get(), &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
            if (errno == EILSEQ)
                throw DecodeFailure{};
            if (errno != EINVAL)
                throw std::runtime_error(std::strerror(errno));
        }
        parser.feed(out.data(), static_cast<std::size_t>(dst - out.data()));
        in.erase(0, in.size() - src_left);
    }
    parser.finish();
}

}  // namespace

void read_csv(const std::string& path, RecordSink& sink) {
    for (const Encoding enc : {Encoding::Utf8, Encoding::Gbk, Encoding::Gb2312}) {
        try {
            if (enc == Encoding::Utf8)
                read_utf8(path, sink);
            else
                read_legacy(path, enc, sink);
            return;
        } catch (const DecodeFailure&) {
            sink.clear();  // read again from the start in the next encoding
        } catch (const std::exception& e) {
            throw ParseError(std::string("CSV文件解析失败: ") + e.what());
        }
    }
    throw ParseError("无法解析CSV文件编码");
}

DataParser::Rows read_csv_rows(const std::string& path) {
    struct Collect : RecordSink {
        DataParser::Rows rows;
        void record(const std::vector<std::string_view>& fields) override {
            rows.emplace_back(fields.begin(), fields.end());
        }
        void clear() override { rows.clear(); }
    } collect;
    read_csv(path, collect);
    return std::move(collect.rows);
}

}  // namespace kestrova
