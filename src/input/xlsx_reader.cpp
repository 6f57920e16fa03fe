#include "input/xlsx_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>
#include <orcus/sax_parser.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "input/huge_pages.hpp"

namespace kestrova {

namespace {

void check_parser_hazards(std::string_view text);

// An XML part as the SAX parser gets it, ended by a NUL and a '<', with guard bytes after that.
// The parser stops at the end of the root element, so a complete part never reaches the '<'.
// A part cut short would otherwise be hazardous: the parser ends quietly when the text stops
// between tags (rows silently lost), and it steps past the end after an entity that ends the
// text. The '<' turns both into an error ("<" then nothing). The guard bytes stop the scans
// that look one character further ('!': not skipped as a control character, and not a quote).
//
// The buffer is filled in place (a part is inflated straight into it) and can take one part
// after another: the shared strings and then the sheet use the same memory, never zero-filled
// first.
class XmlText {
  public:
    XmlText() = default;
    XmlText(XmlText&& other) noexcept
        : size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          data_(std::exchange(other.data_, nullptr)) {}
    XmlText& operator=(XmlText&&) = delete;
    ~XmlText() { release(); }

    // Room for a part of `size` bytes (and one more, for a length check); returns where the
    // part goes.
    char* prepare(std::size_t size) {
        if (size + 2 + kPad > capacity_) {
            release();
            allocate(size + 2 + kPad);
        }
        size_ = 0;
        return data_;
    }
    // The part's `size` bytes are in place.
    void finish(std::size_t size) {
        check_parser_hazards(std::string_view(data_, size));
        data_[size] = '\0';
        data_[size + 1] = '<';
        std::memset(data_ + size + 2, '!', kPad);
        size_ = size + 2;
    }
    void release() {
        if (capacity_ >= kMapFrom)
            ::munmap(data_, capacity_);
        else
            delete[] data_;
        data_ = nullptr;
        capacity_ = size_ = 0;
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t kPad = 16;
    // A big part is written into memory mapped for it, in huge pages where the system offers
    // them: a page fault per 4 KiB is a good part of the cost of reading a large sheet.
    static constexpr std::size_t kMapFrom = std::size_t{4} << 20;

    void allocate(std::size_t bytes) {
        if (bytes >= kMapFrom) {
            void* p =
                ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            ::madvise(p, bytes, MADV_HUGEPAGE);
            data_ = static_cast<char*>(p);
        } else {
            data_ = new char[bytes];
        }
        capacity_ = bytes;
    }

    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    char* data_ = nullptr;
};

// The SAX parser aborts the whole process (a library assertion) on a character reference
// beyond Unicode and on a comment cut short, so such parts are refused before it sees them.
// Both are malformed XML anyway.
void check_parser_hazards(std::string_view text) {
    for (std::size_t pos = text.find("&#"); pos != std::string_view::npos;
         pos = text.find("&#", pos + 2)) {
        std::size_t i = pos + 2;
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex)
            ++i;
        const std::size_t digits_start = i;
        std::uint32_t value = 0;
        while (i < text.size() && value <= 0x10FFFF) {
            const char c = text[i];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            ++i;
        }
        const bool valid = i > digits_start && i < text.size() && text[i] == ';' &&
                           value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!valid)
            throw std::runtime_error("工作簿内容损坏: 无效的字符引用");
    }
    // Comments are found by their '!', which is rare; '<' is on every tag.
    for (std::size_t bang = text.find('!'); bang != std::string_view::npos;) {
        if (bang == 0 || text[bang - 1] != '<' || text.substr(bang + 1, 2) != "--") {
            bang = text.find('!', bang + 1);
            continue;
        }
        const std::size_t end = text.find("-->", bang + 3);
        if (end == std::string_view::npos)
            throw std::runtime_error("工作簿内容损坏: 注释没有结束");
        bang = text.find('!', end + 3);
    }
}

constexpr std::uint32_t kMaxRows = 1048576;  // the format's own sheet limits
constexpr std::uint32_t kMaxCols = 16384;
constexpr std::uint32_t kKeptCols = 10;  // columns kept beyond the first row (see header)

// The legacy binary workbook is a compound file; so is a password-protected .xlsx.
void refuse_compound_file(const std::string& data) {
    static constexpr unsigned char kCfb[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (data.size() < sizeof kCfb || std::memcmp(data.data(), kCfb, sizeof kCfb) != 0)
        return;
    // The stream name of an encrypted package, as UTF-16LE in the compound file's directory.
    std::string needle;
    for (char ch : std::string_view("EncryptedPackage")) {
        needle += ch;
        needle += '\0';
    }
    if (std::string_view(data).find(needle) != std::string_view::npos)
        throw std::runtime_error("文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
    throw std::runtime_error(
        "这是旧版二进制Excel格式（.xls，Excel "
        "97-2003），无法读取；请在Excel中将其另存为.xlsx格式后再试");
}

// Zip entry names are relative to the package root; relationship targets are relative to
// the folder of the part that holds them unless they start with '/'.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/')
        joined = std::string(target.substr(1));
    else
        joined = std::string(base_dir) + std::string(target);
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

std::string_view dir_of(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

std::string rels_of(std::string_view part) {
    return std::string(dir_of(part)) + "_rels/" + std::string(part.substr(dir_of(part).size())) +
           ".rels";
}

bool type_is(std::string_view type, std::string_view last) {
    return type.size() > last.size() && type.ends_with(last) &&
           type[type.size() - last.size() - 1] == '/';
}

template <typename Handler>
void parse_xml(const XmlText& xml, Handler& handler) {
    orcus::sax_parser<Handler> parser(xml.data(), xml.size(), handler);
    parser.parse();
}

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// Attributes arrive before start_element() of their element; each handler keeps the ones it
// needs and forgets them when the element starts.
struct RelsHandler : orcus::sax_handler {
    std::vector<Relationship> rels;
    Relationship pending;
    bool external = false;

    void attribute(const orcus::sax::parser_attribute& a) {
        if (a.name == "Id")
            pending.id = a.value;
        else if (a.name == "Type")
            pending.type = a.value;
        else if (a.name == "Target")
            pending.target = a.value;
        else if (a.name == "TargetMode")
            external = a.value == "External";
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "Relationship" && !external)
            rels.push_back(pending);
        pending = {};
        external = false;
    }
};

struct WorkbookHandler : orcus::sax_handler {
    std::vector<std::string> sheet_ids;  // relationship ids in tab order, hidden sheets included
    std::optional<long> active_tab;
    std::string id;
    std::string tab;

    void attribute(const orcus::sax::parser_attribute& a) {
        if (a.name == "id" && !a.ns.empty())
            id = a.value;
        else if (a.name == "activeTab" && a.ns.empty())
            tab = a.value;
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "sheet") {
            sheet_ids.push_back(id);
        } else if (e.name == "workbookView" && !active_tab) {
            long v = 0;
            const auto r = std::from_chars(tab.data(), tab.data() + tab.size(), v);
            active_tab = (r.ec == std::errc() && !tab.empty()) ? v : 0;
        }
        id.clear();
        tab.clear();
    }
};

// `n == lit` for a literal, compared in line: the readers below test every element and
// attribute name of parts that run to millions of them.
template <std::size_t N>
bool named(std::string_view n, const char (&lit)[N]) {
    if (n.size() != N - 1)
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (n[i] != lit[i])
            return false;
    }
    return true;
}

// Text of <t> elements, skipping phonetic runs (<rPh>), which are not part of the value.
struct RichText {
    int in_t = 0;
    int in_rph = 0;

    bool start(std::string_view name) {
        if (named(name, "t") && !in_rph) {
            ++in_t;
            return true;
        }
        if (named(name, "rPh"))
            ++in_rph;
        return false;
    }
    void end(std::string_view name) {
        if (named(name, "t") && in_t)
            --in_t;
        else if (named(name, "rPh") && in_rph)
            --in_rph;
    }
};

// The shared strings: a sheet may hold hundreds of thousands. Most are one piece of text
// in the part as it stands and are kept as a place in it (the part's text must outlive
// them); the others (rich text runs, text with entities) are put together in a block of
// their own.
class SharedStrings {
  public:
    explicit SharedStrings(const char* part = nullptr) : part_(part) {}

    std::size_t size() const { return entries_.size(); }
    std::string_view operator[](std::size_t i) const {
        const Entry e = entries_[i];
        const std::size_t size = e.size & ~kOwn;
        return (e.size & kOwn) ? std::string_view(text_).substr(e.at, size)
                               : std::string_view(part_ + e.at, size);
    }
    void reserve(std::size_t n) { entries_.reserve(n); }

    // A piece of the string being read; `transient` when it is not the part's own text.
    void append(std::string_view piece, bool transient) {
        if (state_ == State::Empty && !transient) {
            first_ = piece;
            state_ = State::Place;
            return;
        }
        if (state_ != State::Own) {
            start_ = text_.size();
            text_.append(first_);
            state_ = State::Own;
        }
        text_.append(piece);
    }
    void commit() {
        if (state_ == State::Place)
            entries_.push_back(Entry{static_cast<std::uint32_t>(first_.data() - part_),
                                     static_cast<std::uint32_t>(first_.size())});
        else if (state_ == State::Own)
            entries_.push_back(Entry{static_cast<std::uint32_t>(start_),
                                     static_cast<std::uint32_t>(text_.size() - start_) | kOwn});
        else
            entries_.push_back(Entry{0, kOwn});
        state_ = State::Empty;
        first_ = {};
    }

  private:
    // Parts are below 2 GiB, so places and sizes fit in 31 bits.
    static constexpr std::uint32_t kOwn = 0x80000000u;  // in `size`: the text is in text_
    struct Entry {
        std::uint32_t at;
        std::uint32_t size;
    };
    enum class State { Empty, Place, Own };

    const char* part_;
    std::vector<Entry> entries_;
    std::string text_;
    State state_ = State::Empty;
    std::string_view first_;
    std::size_t start_ = 0;
};

struct SharedStringsHandler : orcus::sax_handler {
    explicit SharedStringsHandler(const char* part) : strings(part) {}

    SharedStrings strings;
    bool in_si = false;
    RichText rich;

    void attribute(const orcus::sax::parser_attribute& a) {
        if (named(a.name, "uniqueCount") && strings.size() == 0) {
            std::size_t n = 0;
            std::from_chars(a.value.data(), a.value.data() + a.value.size(), n);
            strings.reserve(std::min<std::size_t>(n, 1 << 20));
        }
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (named(e.name, "si"))
            in_si = true;
        else if (in_si)
            rich.start(e.name);
    }
    void end_element(const orcus::sax::parser_element& e) {
        if (named(e.name, "si")) {
            in_si = false;
            strings.commit();
        } else if (in_si) {
            rich.end(e.name);
        }
    }
    void characters(std::string_view s, bool transient) {
        if (in_si && rich.in_t)
            strings.append(s, transient);
    }
};

// The text of a number cell; `buf` holds it when it differs from the stored form.
std::string_view number_text(std::string_view v, char (&buf)[64]) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d))
        return v;
    // Integral values below 2^53 are exact: 12345, not 12345.0 or 1.2345e+04.
    const auto w = d == std::floor(d) && std::fabs(d) < 9007199254740992.0
                       ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d))
                       : std::to_chars(buf, buf + sizeof buf, d);
    return std::string_view(buf, static_cast<std::size_t>(w.ptr - buf));
}

// Collects the cells of the sheet compactly: a shared string is kept as its index, other
// values in one block of text, so that reading a sheet makes no allocation per cell. The row
// list (take_rows) or the items (take_items) are made from this at the end.
class SheetHandler : public orcus::sax_handler {
  public:
    // `part_size`: the size of the sheet's XML, which bounds the number of cells. Room for
    // them is set aside at once (pages never written cost nothing) instead of being copied
    // over and over as the list grows.
    SheetHandler(const SharedStrings& shared, std::size_t part_size) : shared_(shared) {
        cells_.reserve(std::min<std::size_t>(part_size / 16, std::size_t{1} << 22));
        advise_huge_pages(cells_.data(), cells_.capacity() * sizeof(Cell));
        rows_.reserve(std::min<std::size_t>(part_size / 64, std::size_t{1} << 20));
    }

    void attribute(const orcus::sax::parser_attribute& a) {
        if (!a.ns.empty())
            return;
        if (named(a.name, "r"))
            attr_r_ = a.value;
        else if (named(a.name, "t"))
            attr_t_ = cell_type(a.value);
    }

    void start_element(const orcus::sax::parser_element& e) {
        const std::string_view n = e.name;
        if (named(n, "sheetData")) {
            in_data_ = true;
        } else if (in_data_ && named(n, "row") && !in_cell_) {
            row_ = attr_r_.empty() ? row_ + 1 : parse_row_number(attr_r_);
            col_ = 0;
        } else if (in_data_ && named(n, "c")) {
            start_cell();
        } else if (in_cell_) {
            if (named(n, "v")) {
                in_v_ = true;
                has_v_ = true;
            } else if (named(n, "is")) {
                in_is_ = true;
                has_is_ = true;
            } else if (in_is_) {
                rich_.start(n);
            }
        }
        attr_r_ = {};
        attr_t_ = CellType::Number;
    }

    void end_element(const orcus::sax::parser_element& e) {
        const std::string_view n = e.name;
        if (named(n, "sheetData")) {
            in_data_ = false;
        } else if (in_cell_) {
            if (named(n, "c"))
                end_cell();
            else if (named(n, "v"))
                in_v_ = false;
            else if (named(n, "is"))
                in_is_ = false;
            else if (in_is_)
                rich_.end(n);
        }
    }

    void characters(std::string_view s, bool) {
        if (in_v_)
            v_.append(s);
        else if (in_is_ && rich_.in_t)
            is_.append(s);
    }

    // The row list of the cells read so far: rows in sheet order, the first one as wide as the
    // sheet, the others cut to the columns that are ever looked at.
    DataParser::Rows take_rows() const {
        DataParser::Rows rows;
        rows.reserve(rows_.size());
        for (std::size_t r = 0; r < rows_.size(); ++r)
            rows.push_back(row_values(r));
        if (!in_order_)
            sort_rows(rows);
        const std::size_t width = max_col_ + 1;
        const std::size_t kept = std::min<std::size_t>(width, kKeptCols);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].resize(i == 0 ? width : kept);
        return rows;
    }

    // DataParser::extract_data(take_rows()), without making the row list.
    std::vector<DownloadItem> take_items() const {
        if (!in_order_)
            return DataParser::extract_data(take_rows());
        std::vector<DownloadItem> items;
        if (rows_.empty())
            return items;
        // Only the first row and the five after it decide the columns and the header.
        const std::size_t width = max_col_ + 1;
        const std::size_t kept = std::min<std::size_t>(width, kKeptCols);
        DataParser::Rows head;
        for (std::size_t r = 0; r < std::min<std::size_t>(6, rows_.size()); ++r) {
            head.push_back(row_values(r));
            head.back().resize(r == 0 ? width : kept);
        }
        const auto [url_col, sku_col] = DataParser::detect_columns(head);
        const std::size_t start_row = DataParser::has_header(head) ? 1 : 0;
        const std::size_t need = std::max(url_col, sku_col);
        items.reserve(rows_.size() - start_row);
        advise_huge_pages(items.data(), items.capacity() * sizeof(DownloadItem));
        for (std::size_t r = start_row; r < rows_.size(); ++r) {
            if ((r == 0 ? width : kept) <= need)
                continue;
            const std::string_view url = trim(value_at(r, url_col));
            const std::string_view sku = trim(value_at(r, sku_col));
            if (!url.empty() && !sku.empty() && starts_with_http_scheme(url))
                items.push_back(DownloadItem{std::string(url), std::string(sku)});
        }
        return items;
    }

  private:
    struct Cell {
        static constexpr std::uint32_t kShared = 0xFFFFFFFF;
        std::uint32_t col;   // from 0
        std::uint32_t size;  // kShared: `at` is the index of a shared string; else in text_
        std::size_t at;
    };
    struct SheetRow {
        std::uint32_t num;  // the sheet's row number
        std::size_t first;  // its first entry in cells_
    };

    // The cell's t attribute: absent or "n" a number, "s" a shared string, "b" a truth value,
    // "inlineStr" text in the cell; the others ("str", "e", "d") are kept as stored.
    enum class CellType { Number, Shared, Bool, Inline, Stored };
    static CellType cell_type(std::string_view t) {
        if (t.empty() || named(t, "n"))
            return CellType::Number;
        if (named(t, "s"))
            return CellType::Shared;
        if (named(t, "b"))
            return CellType::Bool;
        if (named(t, "inlineStr"))
            return CellType::Inline;
        return CellType::Stored;
    }

    static std::uint32_t parse_row_number(std::string_view s) {
        std::uint32_t r = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), r);
        if (res.ec != std::errc() || res.ptr != s.data() + s.size() || r == 0 || r > kMaxRows)
            throw std::runtime_error("工作表中的行号无效: " + std::string(s));
        return r;
    }

    void start_cell() {
        in_cell_ = true;
        has_v_ = has_is_ = false;
        v_.clear();
        is_.clear();
        type_ = attr_t_;
        if (attr_r_.empty()) {
            ++col_;
        } else {
            std::size_t i = 0;
            std::uint32_t col = 0;
            while (i < attr_r_.size() && attr_r_[i] >= 'A' && attr_r_[i] <= 'Z' && col <= kMaxCols)
                col = col * 26 + static_cast<std::uint32_t>(attr_r_[i++] - 'A' + 1);
            if (col == 0 || col > kMaxCols)
                throw std::runtime_error("工作表中的单元格位置无效: " + attr_r_);
            col_ = col;
            if (i < attr_r_.size())
                row_ = parse_row_number(std::string_view(attr_r_).substr(i));
        }
        if (col_ > kMaxCols)
            throw std::runtime_error("工作表的列数超出范围");
        if (row_ == 0)
            row_ = 1;
    }

    void end_cell() {
        in_cell_ = in_v_ = in_is_ = false;
        if (type_ == CellType::Inline) {
            if (has_is_)
                add_text(is_);
            else if (has_v_)
                add_text(v_);
        } else if (!has_v_ || v_.empty()) {
            // an empty cell, or a formula without a stored result
        } else if (type_ == CellType::Shared) {
            std::size_t idx = 0;
            const auto r = std::from_chars(v_.data(), v_.data() + v_.size(), idx);
            if (r.ec != std::errc() || idx >= shared_.size())
                throw std::runtime_error("共享字符串索引无效: " + v_);
            if (enter_cell())
                cells_.push_back(Cell{col_ - 1, Cell::kShared, idx});
        } else if (type_ == CellType::Bool) {
            add_text((v_ == "1" || v_ == "true") ? "TRUE" : "FALSE");
        } else if (type_ == CellType::Number) {
            char buf[64];
            add_text(number_text(v_, buf));
        } else {  // "str", "e", "d": kept as stored
            add_text(v_);
        }
    }

    void add_text(std::string_view text) {
        if (!enter_cell())
            return;
        cells_.push_back(Cell{col_ - 1, static_cast<std::uint32_t>(text.size()), text_.size()});
        text_.append(text);
    }

    // Books a value for the current cell; false when it is not kept.
    bool enter_cell() {
        if (col_ == 0)
            return false;  // no cell has started in this row
        const std::uint32_t col = col_ - 1;
        max_col_ = std::max(max_col_, col);
        if (rows_.empty() || row_ != rows_.back().num) {
            if (!rows_.empty() && row_ < rows_.back().num)
                in_order_ = false;
            if (rows_.empty() || row_ < min_row_)
                min_row_ = row_;
            rows_.push_back(SheetRow{row_, cells_.size()});
        }
        // Beyond the tenth column only the first row's cells are ever looked at; for the other
        // rows such a value only makes its row enter.
        return col < kKeptCols || row_ <= min_row_;
    }

    std::string_view value(const Cell& c) const {
        return c.size == Cell::kShared ? shared_[c.at]
                                       : std::string_view(text_).substr(c.at, c.size);
    }

    std::size_t cells_end(std::size_t r) const {
        return r + 1 < rows_.size() ? rows_[r + 1].first : cells_.size();
    }

    // The value in column `col` of entry `r`: the cell written last wins.
    std::string_view value_at(std::size_t r, std::size_t col) const {
        for (std::size_t i = cells_end(r); i-- > rows_[r].first;) {
            if (cells_[i].col == col)
                return value(cells_[i]);
        }
        return {};
    }

    DataParser::Row row_values(std::size_t r) const {
        DataParser::Row row;
        for (std::size_t i = rows_[r].first; i < cells_end(r); ++i) {
            const Cell& c = cells_[i];
            if (row.size() <= c.col)
                row.resize(c.col + 1);
            row[c.col] = value(c);
        }
        return row;
    }

    // Rows are written in order by every producer we know; this is for the others. A row that
    // appears twice is merged, later cells winning.
    void sort_rows(DataParser::Rows& rows) const {
        std::vector<std::size_t> order(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rows_[a].num < rows_[b].num; });
        DataParser::Rows sorted;
        std::uint32_t last = 0;
        for (std::size_t i : order) {
            DataParser::Row& row = rows[i];
            if (!sorted.empty() && rows_[i].num == last) {
                DataParser::Row& into = sorted.back();
                if (into.size() < row.size())
                    into.resize(row.size());
                for (std::size_t c = 0; c < row.size(); ++c) {
                    if (!row[c].empty() || into[c].empty())
                        into[c] = std::move(row[c]);
                }
            } else {
                sorted.push_back(std::move(row));
                last = rows_[i].num;
            }
        }
        rows = std::move(sorted);
    }

    const SharedStrings& shared_;
    std::vector<SheetRow> rows_;
    std::vector<Cell> cells_;
    std::string text_;  // values other than shared strings
    bool in_order_ = true;
    std::uint32_t min_row_ = 0;
    std::uint32_t max_col_ = 0;

    std::string attr_r_;
    CellType attr_t_ = CellType::Number;
    bool in_data_ = false;
    bool in_cell_ = false;
    bool in_v_ = false;
    bool in_is_ = false;
    bool has_v_ = false;
    bool has_is_ = false;
    std::uint32_t row_ = 0;
    std::uint32_t col_ = 0;
    CellType type_ = CellType::Number;
    std::string v_;
    std::string is_;
    RichText rich_;
};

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

// Where an entry of the archive lies, from the central directory.
struct ZipEntry {
    std::uint16_t method = 0;
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    std::uint64_t local = 0;  // offset of the local header
};

std::runtime_error damaged_directory() {
    return std::runtime_error("文件已损坏（压缩包目录无效）");
}

// The entries of the central directory. Declared sizes are checked against the file before
// anything is sized from them: a few bytes could claim gigabytes. Every entry must lie inside
// the file, and no part may inflate beyond what a sheet of the format's limits can reasonably
// need. Without an end-of-directory record the list is empty (the archive reader reports it).
std::vector<std::pair<std::string_view, ZipEntry>> read_zip_directory(std::string_view d) {
    std::vector<std::pair<std::string_view, ZipEntry>> entries;
    constexpr std::uint64_t kMaxPartSize = 2ull << 30;
    constexpr std::size_t kEocd = 22;
    if (d.size() < kEocd)
        return entries;
    std::size_t eocd = std::string_view::npos;
    const std::size_t lowest = d.size() > kEocd + 65535 ? d.size() - kEocd - 65535 : 0;
    for (std::size_t at = d.size() - kEocd + 1; at-- > lowest;) {
        if (le32(d, at) == 0x06054b50) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string_view::npos)
        return entries;
    const std::size_t count = le16(d, eocd + 10);
    std::size_t at = le32(d, eocd + 16);
    for (std::size_t k = 0; k < count; ++k) {
        if (at > d.size() || d.size() - at < 46 || le32(d, at) != 0x02014b50)
            throw damaged_directory();
        ZipEntry e;
        e.method = le16(d, at + 10);
        e.packed = le32(d, at + 20);
        e.unpacked = le32(d, at + 24);
        e.local = le32(d, at + 42);
        if (e.local + 30 + e.packed > d.size())
            throw damaged_directory();
        if (e.unpacked > kMaxPartSize)
            throw std::runtime_error("工作簿的内容过大，无法读取");
        const std::size_t name_size = le16(d, at + 28);
        if (d.size() - at - 46 >= name_size)
            entries.emplace_back(d.substr(at + 46, name_size), e);
        at += 46 + name_size + le16(d, at + 30) + le16(d, at + 32);
    }
    return entries;
}

class Package {
  public:
    explicit Package(const std::string& data)
        : data_(data),
          entries_(read_zip_directory(data_)),
          stream_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
          zip_(&stream_) {
        // Only for its verdict on the archive as a whole; parts are read below.
        zip_.load();
    }

    // Inflates a part into `into`; false when there is no such part, or it is compressed in
    // a way not known here.
    bool read(std::string_view name, XmlText& into) const {
        const ZipEntry* e = find(name);
        if (!e)
            return false;
        const auto damaged = [] {
            return std::runtime_error("文件已损坏（工作簿的内容无法解压）");
        };
        // The local header only tells where the data starts (its name and extra field may
        // differ in length from the directory's). Texts as the archive reader has them.
        const std::size_t local = static_cast<std::size_t>(e->local);
        const std::size_t start = local + 30 + le16(data_, local + 26) + le16(data_, local + 28);
        if (start > data_.size())
            throw std::runtime_error("zip error: failed to seek position to " +
                                     std::to_string(start) + ".");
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
            // Deflate cannot expand beyond about 1032:1: no memory is set aside for more than
            // that, whatever size is declared.
            size = static_cast<std::size_t>(std::min(e->unpacked, e->packed * 1032 + 1024));
            char* out = into.prepare(size);
            z_stream zs{};
            if (::inflateInit2(&zs, -MAX_WBITS) != Z_OK)
                throw std::runtime_error("无法解压工作簿的内容");
            zs.next_in = const_cast<unsigned char*>(in);
            zs.avail_in = static_cast<uInt>(e->packed);
            zs.next_out = reinterpret_cast<unsigned char*>(out);
            zs.avail_out = static_cast<uInt>(size + 1);  // one byte more shows an overlong part
            const int rc = ::inflate(&zs, Z_FINISH);
            const std::size_t got = zs.total_out;
            ::inflateEnd(&zs);
            // A part shorter than declared is read as it is (its end is checked by the XML
            // reader); one that does not end, or runs beyond the declared size, is damaged.
            if (rc != Z_STREAM_END || got > size)
                throw damaged();
            size = got;
        } else {
            return false;  // a compression this reader does not know: as if it were not there
        }
        into.finish(size);
        return true;
    }

    std::optional<XmlText> entry(std::string_view name) const {
        XmlText xml;
        if (!read(name, xml))
            return std::nullopt;
        return xml;
    }

    std::vector<Relationship> relationships(std::string_view part) const {
        RelsHandler h;
        if (const auto xml = entry(rels_of(part)))
            parse_xml(*xml, h);
        return std::move(h.rels);
    }

  private:
    const ZipEntry* find(std::string_view name) const {
        for (const auto& [n, e] : entries_) {
            if (n == name)
                return &e;
        }
        return nullptr;
    }

    std::string_view data_;
    std::vector<std::pair<std::string_view, ZipEntry>> entries_;
    orcus::zip_archive_stream_blob stream_;
    orcus::zip_archive zip_;
};

std::string find_workbook_part(const Package& pkg) {
    for (const Relationship& r : pkg.relationships("")) {
        if (type_is(r.type, "officeDocument"))
            return resolve_target("", r.target);
    }
    return "xl/workbook.xml";
}

// Reads the active sheet and hands its cells to `take`.
template <typename Take>
auto read_sheet(const std::string& path, Take take) {
    std::string data = read_whole_file(path);
    refuse_compound_file(data);
    const Package pkg(data);

    const std::string wb_part = find_workbook_part(pkg);
    const auto wb_xml = pkg.entry(wb_part);
    if (!wb_xml)
        throw std::runtime_error("文件中没有工作簿内容（不是有效的xlsx文件）");
    WorkbookHandler wb;
    parse_xml(*wb_xml, wb);
    if (wb.sheet_ids.empty())
        throw std::runtime_error("工作簿中没有工作表");

    // The active tab indexes the sheets in tab order; an out-of-range value (which Excel
    // repairs on opening) falls back to the first sheet.
    long tab = wb.active_tab.value_or(0);
    if (tab < 0 || static_cast<std::size_t>(tab) >= wb.sheet_ids.size())
        tab = 0;
    const std::string& sheet_id = wb.sheet_ids[static_cast<std::size_t>(tab)];

    std::string sheet_part;
    std::string strings_part;
    for (const Relationship& r : pkg.relationships(wb_part)) {
        if (r.id == sheet_id)
            sheet_part = resolve_target(dir_of(wb_part), r.target);
        if (type_is(r.type, "sharedStrings") && strings_part.empty())
            strings_part = resolve_target(dir_of(wb_part), r.target);
    }
    if (sheet_part.empty())
        throw std::runtime_error("找不到活动工作表的数据");

    // The shared strings point into their part's text, which is kept until the end.
    XmlText strings_xml;
    const bool has_strings = !strings_part.empty() && pkg.read(strings_part, strings_xml);
    SharedStringsHandler sst(strings_xml.data());
    if (has_strings)
        parse_xml(strings_xml, sst);

    XmlText xml;
    if (!pkg.read(sheet_part, xml))
        throw std::runtime_error("找不到活动工作表的数据: " + sheet_part);
    std::string().swap(data);
    SheetHandler sheet(sst.strings, xml.size());
    parse_xml(xml, sheet);
    xml.release();
    return take(sheet);
}

template <typename Take>
auto read_workbook(const std::string& path, Take take) {
    try {
        return read_sheet(path, take);
    } catch (const orcus::zip_error& e) {
        // The zip layer gives no text for a file that is not a zip archive at all, or is cut off.
        if (*e.what() == '\0')
            throw std::runtime_error(
                "文件不是有效的xlsx文件（无法按ZIP压缩包读取，文件可能已损坏或不是Excel文件）");
        throw;
    }
}

}  // namespace

DataParser::Rows read_xlsx_rows(const std::string& path) {
    return read_workbook(path, [](const SheetHandler& sheet) { return sheet.take_rows(); });
}

std::vector<DownloadItem> read_xlsx_items(const std::string& path) {
    return read_workbook(path, [](const SheetHandler& sheet) { return sheet.take_items(); });
}

}  // namespace kestrova
