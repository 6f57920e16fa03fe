#include "input/html/html_table_reader.hpp"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/file_ops.hpp"
#include "common/text.hpp"
#include "input/columns/link_target.hpp"
#include "input/text/text_decode.hpp"
#include "input/text/utf8_check.hpp"

namespace kestrova {

namespace {

// A row or column span above this is damage, not layout.
constexpr std::size_t kMaxSpan = 1000;
// The page is handed to the parser in pieces of this size.
constexpr std::size_t kChunk = 64 << 10;
// The meta charset is looked for in the page's head, which comes first.
constexpr std::size_t kMetaScan = 64 << 10;

bool is_utf8(std::string_view bytes) {
    return check_utf8(bytes.data(), bytes.size(), true).valid;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of the first "charset=" in the page's start, lower-cased: a <meta charset> or
// the content of a <meta http-equiv="Content-Type">.
std::string meta_charset(std::string_view page) {
    std::string head(page.substr(0, kMetaScan));
    for (char& c : head)
        c = ascii_lower(c);
    const std::size_t at = head.find("charset=");
    if (at == std::string::npos)
        return {};
    std::size_t i = at + 8;
    while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' '))
        ++i;
    std::string name;
    while (i < head.size() && name.size() < 40 &&
           (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_' ||
            head[i] == '.' || head[i] == ':'))
        name += head[i++];
    return name;
}

// The page as UTF-8, its byte-order mark removed.
std::string page_as_utf8(std::string_view page) {
    if (page.starts_with("\xEF\xBB\xBF")) {
        page.remove_prefix(3);
        if (!is_utf8(page))
            throw std::runtime_error("网页以UTF-8标记开头，内容却不是有效的UTF-8");
        return std::string(page);
    }
    if (const char* const encoding = utf16_bom_encoding(page)) {
        auto text = decode_to_utf8(page.substr(2), encoding);
        if (!text)
            throw std::runtime_error("网页以UTF-16标记开头，内容却不是有效的UTF-16");
        return std::move(*text);
    }
    std::string declared = meta_charset(page);
    // Pages that declare gb2312 are written with GBK, which contains it.
    if (declared == "gb2312" || declared == "x-gbk" || declared == "cp936")
        declared = "gbk";
    if (declared == "utf-8" || declared == "utf8") {
        if (is_utf8(page))
            return std::string(page);
    } else if (!declared.empty()) {
        if (auto text = decode_to_utf8(page, declared == "gbk" ? "GBK" : declared.c_str()))
            return std::move(*text);
    }
    // Nothing declared, or a declaration the content does not bear out.
    if (is_utf8(page))
        return std::string(page);
    if (auto text = decode_to_utf8(page, "GBK"))
        return std::move(*text);
    if (auto text = decode_to_utf8(page, "GB2312"))
        return std::move(*text);
    throw std::runtime_error("无法识别网页的文字编码（UTF-8、GBK、GB2312均不符）");
}

struct ParserFree {
    void operator()(htmlParserCtxt* ctxt) const {
        if (ctxt->myDoc != nullptr)
            xmlFreeDoc(ctxt->myDoc);
        htmlFreeParserCtxt(ctxt);
    }
};

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text of a cell with every run of blanks (no-break spaces and line breaks included) as one
// space.
std::string collapse_blanks(std::string_view s) {
    std::string text;
    bool blank = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool nbsp = c == 0xC2 && i + 1 < s.size() && s[i + 1] == '\xA0';
        if (is_blank(c) || nbsp) {
            blank = true;
            i += nbsp ? 1 : 0;
            continue;
        }
        if (blank && !text.empty())
            text += ' ';
        blank = false;
        text += static_cast<char>(c);
    }
    return text;
}

// A "colspan" or "rowspan" value: a missing, zero or unreadable one counts one.
std::size_t span_value(const xmlChar* value) {
    if (value == nullptr)
        return 1;
    std::size_t n = 0;
    const char* p = reinterpret_cast<const char*>(value);
    while (is_blank(static_cast<unsigned char>(*p)))
        ++p;
    for (; *p >= '0' && *p <= '9' && n <= kMaxSpan; ++p)
        n = n * 10 + static_cast<std::size_t>(*p - '0');
    return n == 0 ? 1 : std::min(n, kMaxSpan);
}

struct Cell {
    std::string text;  // trimmed, blanks collapsed
    std::size_t colspan;
    std::size_t rowspan;
    // What the cell links to: its first picture's source, else its first link's target (a thumbnail
    // that links to a product page still shows the image); empty when that is no http(s) address.
    std::string link;
    bool has_picture = false;
    bool has_anchor = false;
};

// Lays out the rows of one table as a spreadsheet program does: a cell spanning rows holds its
// columns in the rows below as an empty cell (its text stays in its own row), and those rows'
// own cells move right past the held columns. Per column only the first row at which it is
// free again is kept, so a span costs nothing until a row reaches it and nothing is kept per
// row. Spans are followed only in the columns the row list keeps: further right, a held
// column moves no cell that is kept.
class TableLayout {
  public:
    // The table's next row; an empty row still takes its place under the spans from above and
    // starts its own.
    void add_row(const std::vector<Cell>& cells, TableRows& rows) {
        const std::size_t row = row_++;
        const auto number = static_cast<std::uint32_t>(row + 1);
        // Columns right of the last one still held are free again: forget them.
        while (!free_from_.empty() && free_from_.back() <= row)
            free_from_.pop_back();
        std::size_t col = 0;  // where the next cell goes
        for (const Cell& cell : cells) {
            while (col < free_from_.size() && free_from_[col] > row)
                ++col;
            const std::size_t held_to = std::min(col + cell.colspan, kDetectColumns);
            if (col < held_to)
                free_from_.resize(std::max(free_from_.size(), held_to), 0);
            for (std::size_t c = col; c < held_to; ++c)
                free_from_[c] = std::max(free_from_[c], row + cell.rowspan);
            rows.cell(col, cell.text);
            if (!cell.link.empty())
                rows.link(number, col, cell.link);
            col += cell.colspan;
        }
        // A row ends with its last own cell: columns held from above after it add nothing.
        rows.end_row(col, number);
    }

  private:
    std::vector<std::size_t> free_from_;  // per column, the first row it is free in again
    std::size_t row_ = 0;
};

bool named_tag(const xmlChar* name, const char* tag) {
    return xmlStrcasecmp(name, BAD_CAST tag) == 0;
}

// Reads the page's tags in order, as the parser recovers them, in two passes: the first counts
// each table's own rows (a nested table's rows are its own, not the outer one's), the second
// hands on the rows of the chosen one. Nothing of the page is held but the row being read.
class PageWalk {
  public:
    // Counting: the rows of every table, by the order the tables start in.
    std::vector<std::size_t> table_rows;
    // Reading: the table whose rows are handed on, and where.
    std::size_t chosen = SIZE_MAX;
    TableRows* rows = nullptr;

    void start(const xmlChar* name, const xmlChar** attrs) {
        if (named_tag(name, "table")) {
            open_.push_back(tables_++);
            if (rows == nullptr)
                table_rows.push_back(0);
            return;
        }
        if (open_.empty())
            return;
        const bool own = open_.back() == chosen;
        if (named_tag(name, "tr")) {
            if (rows == nullptr) {
                ++table_rows[open_.back()];
            } else if (own) {
                end_row();
                in_row_ = true;
            }
        } else if ((named_tag(name, "td") || named_tag(name, "th")) && own && in_row_) {
            end_cell();
            Cell& cell = cells_.emplace_back();
            cell.colspan = cell.rowspan = 1;
            for (const xmlChar** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
                if (named_tag(a[0], "colspan"))
                    cell.colspan = span_value(a[1]);
                else if (named_tag(a[0], "rowspan"))
                    cell.rowspan = span_value(a[1]);
            }
            in_cell_ = true;
        } else if (named_tag(name, "br") && in_cell_) {
            raw_ += '\n';
        } else if (in_cell_ && rows != nullptr) {
            add_link(name, attrs);
        }
    }

    void end(const xmlChar* name) {
        if (named_tag(name, "table")) {
            if (open_.empty())
                return;
            if (open_.back() == chosen)
                end_row();
            open_.pop_back();
            return;
        }
        if (open_.empty() || open_.back() != chosen)
            return;
        if (named_tag(name, "tr"))
            end_row();
        else if (named_tag(name, "td") || named_tag(name, "th"))
            end_cell();
    }

    void text(std::string_view s) {
        if (in_cell_)
            raw_.append(s);
    }

    // The page has ended: a row still open ends with it.
    void finish() {
        if (rows != nullptr)
            end_row();
    }

  private:
    void add_link(const xmlChar* name, const xmlChar** attrs) {
        Cell& cell = cells_.back();
        const bool picture = named_tag(name, "img");
        if (cell.has_picture || (!picture && (cell.has_anchor || !named_tag(name, "a"))))
            return;
        for (const xmlChar** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
            if (named_tag(a[0], picture ? "src" : "href") && a[1] != nullptr) {
                cell.link = link_target(reinterpret_cast<const char*>(a[1]));
                (picture ? cell.has_picture : cell.has_anchor) = true;
                return;
            }
        }
    }

    void end_cell() {
        if (!in_cell_)
            return;
        cells_.back().text = std::string(trim(collapse_blanks(raw_)));
        raw_.clear();
        in_cell_ = false;
    }
    void end_row() {
        if (!in_row_)
            return;
        end_cell();
        layout_.add_row(cells_, *rows);
        cells_.clear();
        in_row_ = false;
    }

    std::vector<std::size_t> open_;  // the tables open, innermost last
    std::size_t tables_ = 0;         // tables started so far
    TableLayout layout_;
    std::vector<Cell> cells_;  // the row being read
    std::string raw_;          // the text of the cell being read, as the parser gives it
    bool in_row_ = false;
    bool in_cell_ = false;
};

// One pass of libxml2's HTML push parser over the page. Deep nesting is no damage in HTML (a
// cell of a few hundred nested <div>s is still a cell): without XML_PARSE_HUGE the parser stops
// at a depth of 256, quietly in recovery mode, and the rest of the table would be lost unsaid.
// A parse that stops before the end for any cause fails: a table the parser did not finish is
// never reported as read.
void walk_page(const std::string& text, PageWalk& walk) {
    htmlSAXHandler sax{};
    sax.startElement = [](void* ctx, const xmlChar* name, const xmlChar** attrs) {
        static_cast<PageWalk*>(ctx)->start(name, attrs);
    };
    sax.endElement = [](void* ctx, const xmlChar* name) { static_cast<PageWalk*>(ctx)->end(name); };
    sax.characters = [](void* ctx, const xmlChar* s, int len) {
        static_cast<PageWalk*>(ctx)->text(
            std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(len)));
    };
    sax.cdataBlock = sax.characters;
    sax.ignorableWhitespace = sax.characters;
    // The text is UTF-8 now: the encoding is forced and the page's own declaration ignored,
    // so that the parser never switches to another one.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                        HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    const std::unique_ptr<htmlParserCtxt, ParserFree> ctxt(
        htmlCreatePushParserCtxt(&sax, &walk, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!ctxt)
        throw std::runtime_error("网页无法解析");
    htmlCtxtUseOptions(ctxt.get(), options);
    for (std::size_t at = 0; at < text.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, text.size() - at);
        htmlParseChunk(ctxt.get(), text.data() + at, static_cast<int>(n), 0);
        if (ctxt->instate == XML_PARSER_EOF || ctxt->disableSAX != 0)
            throw std::runtime_error("网页内容损坏，无法完整读取");
    }
    htmlParseChunk(ctxt.get(), nullptr, 0, 1);
    if (ctxt->disableSAX != 0)
        throw std::runtime_error("网页内容损坏，无法完整读取");
    walk.finish();
}

}  // namespace

void read_html_table_bytes(std::string_view page, TableRows& sink) {
    const std::string text = page_as_utf8(page);
    xmlInitParser();
    // The table with the most rows of its own, the first among equals: exports put a title
    // table before the data, or the data table in a one-row layout table.
    PageWalk count;
    walk_page(text, count);
    const auto best = std::max_element(count.table_rows.begin(), count.table_rows.end());
    if (best == count.table_rows.end() || *best == 0)
        throw std::runtime_error("网页中没有表格");
    PageWalk read;
    read.chosen = static_cast<std::size_t>(best - count.table_rows.begin());
    read.rows = &sink;
    sink.begin(RowSource::Markup);
    walk_page(text, read);
}

void read_html_table(const std::string& path, TableRows& sink) {
    read_html_table_bytes(read_whole_file(path), sink);
}

}  // namespace kestrova
