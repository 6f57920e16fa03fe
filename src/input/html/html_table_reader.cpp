#include "input/html/html_table_reader.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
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
    if (page.starts_with("\xFF\xFE") || page.starts_with("\xFE\xFF")) {
        const bool big_endian = page[0] == '\xFE';
        auto text = decode_to_utf8(page.substr(2), big_endian ? "UTF-16BE" : "UTF-16LE");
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

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool is_element(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, BAD_CAST name) == 0;
}

// Pre-order walk below `top` without recursion (a damaged page nests deeply): the next node
// after `n`, entering its children unless `skip_children`.
const xmlNode* next_node(const xmlNode* n, const xmlNode* top, bool skip_children) {
    if (!skip_children && n->children != nullptr)
        return n->children;
    while (n != top) {
        if (n->next != nullptr)
            return n->next;
        n = n->parent;
    }
    return nullptr;
}

// The elements named `a` or `b` below `top` in document order, looking neither inside them nor
// inside nested tables.
std::vector<const xmlNode*> find_own(const xmlNode* top, const char* a, const char* b) {
    std::vector<const xmlNode*> found;
    for (const xmlNode* n = top->children; n != nullptr;) {
        bool skip = false;
        if (is_element(n, a) || is_element(n, b)) {
            found.push_back(n);
            skip = true;
        } else if (is_element(n, "table")) {
            skip = true;
        }
        n = next_node(n, top, skip);
    }
    return found;
}

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text of a cell with every run of blanks (no-break spaces and line breaks included) as one
// space.
std::string cell_text(const xmlNode* cell) {
    std::string text;
    bool blank = false;
    const auto add = [&](std::string_view s) {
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
    };
    for (const xmlNode* n = cell->children; n != nullptr; n = next_node(n, cell, false)) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            if (n->content != nullptr)
                add(reinterpret_cast<const char*>(n->content));
        } else if (is_element(n, "br")) {
            blank = true;
        }
    }
    return text;
}

// The value of the attribute `name` of `n`, or empty.
std::string attribute(const xmlNode* n, const char* name) {
    xmlChar* value = xmlGetProp(n, BAD_CAST name);
    if (value == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// What a cell links to: its first picture's source, else its first link's target (a thumbnail
// that links to a product page still shows the image). Empty when that is no http(s) address.
std::string cell_link(const xmlNode* cell) {
    const xmlNode* anchor = nullptr;
    for (const xmlNode* n = cell->children; n != nullptr; n = next_node(n, cell, false)) {
        if (is_element(n, "img") && xmlHasProp(n, BAD_CAST "src") != nullptr)
            return link_target(attribute(n, "src"));
        if (anchor == nullptr && is_element(n, "a") && xmlHasProp(n, BAD_CAST "href") != nullptr)
            anchor = n;
    }
    return anchor != nullptr ? link_target(attribute(anchor, "href")) : std::string();
}

// The cell's "colspan" or "rowspan": a missing, zero or unreadable value counts one.
std::size_t span_of(const xmlNode* cell, const char* name) {
    // The HTML parser keeps an attribute's value as one text node: read in place.
    const xmlAttr* attr = xmlHasProp(cell, BAD_CAST name);
    if (attr == nullptr || attr->children == nullptr || attr->children->content == nullptr)
        return 1;
    std::size_t n = 0;
    const char* p = reinterpret_cast<const char*>(attr->children->content);
    while (is_blank(static_cast<unsigned char>(*p)))
        ++p;
    for (; *p >= '0' && *p <= '9' && n <= kMaxSpan; ++p)
        n = n * 10 + static_cast<std::size_t>(*p - '0');
    return n == 0 ? 1 : std::min(n, kMaxSpan);
}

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
    void add_row(const xmlNode* tr, TableRows& rows) {
        const std::size_t row = row_++;
        // Columns right of the last one still held are free again: forget them.
        while (!free_from_.empty() && free_from_.back() <= row)
            free_from_.pop_back();
        const std::vector<const xmlNode*> cells = find_own(tr, "td", "th");
        std::vector<std::string> texts;  // live until the row ends: never moved
        texts.reserve(cells.size());
        std::vector<std::string> links;  // the same
        links.reserve(rows.wants_links() ? cells.size() : 0);
        std::size_t col = 0;  // where the next cell goes
        for (const xmlNode* cell : cells) {
            while (col < free_from_.size() && free_from_[col] > row)
                ++col;
            const std::size_t width = span_of(cell, "colspan");
            const std::size_t free_from = row + span_of(cell, "rowspan");
            const std::size_t held_to = std::min(col + width, kDetectColumns);
            if (col < held_to)
                free_from_.resize(std::max(free_from_.size(), held_to), 0);
            for (std::size_t c = col; c < held_to; ++c)
                free_from_[c] = std::max(free_from_[c], free_from);
            rows.cell(col, trim(texts.emplace_back(cell_text(cell))));
            if (rows.wants_links()) {
                const std::string& link = links.emplace_back(cell_link(cell));
                if (!link.empty())
                    rows.link(col, link);
            }
            col += width;
        }
        // A row ends with its last own cell: columns held from above after it add nothing.
        rows.end_row(col);
    }

  private:
    std::vector<std::size_t> free_from_;  // per column, the first row it is free in again
    std::size_t row_ = 0;
};

struct ParserFree {
    void operator()(htmlParserCtxt* ctxt) const {
        if (ctxt->myDoc != nullptr)
            xmlFreeDoc(ctxt->myDoc);
        htmlFreeParserCtxt(ctxt);
    }
};

// The page's tree. Deep nesting is no damage in HTML (a cell of a few hundred nested <div>s
// is still a cell): without XML_PARSE_HUGE the parser stops at a depth of 256, quietly in
// recovery mode, and the rest of the table would be lost unsaid. A parse that stops before the
// end for any cause fails: a table the parser did not finish is never reported as read.
std::unique_ptr<xmlDoc, DocFree> parse_page(const std::string& text) {
    // The text is UTF-8 now: the encoding is forced and the page's own declaration ignored,
    // so that the parser never switches to another one.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                        HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS | HTML_PARSE_IGNORE_ENC |
                        XML_PARSE_HUGE;
    std::unique_ptr<htmlParserCtxt, ParserFree> ctxt(
        htmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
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
    std::unique_ptr<xmlDoc, DocFree> doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (!doc)
        throw std::runtime_error("网页无法解析");
    return doc;
}

}  // namespace

void read_html_table_bytes(std::string_view page, TableRows& sink) {
    const std::string text = page_as_utf8(page);
    xmlInitParser();
    const std::unique_ptr<xmlDoc, DocFree> doc = parse_page(text);
    sink.begin(RowSource::Text);
    const xmlNode* root = reinterpret_cast<const xmlNode*>(doc.get());
    // The table with the most rows of its own (a nested table's rows are its own, not the
    // outer one's), the first among equals: exports put a title table before the data, or
    // the data table in a one-row layout table.
    const xmlNode* best = nullptr;
    std::size_t best_rows = 0;
    for (const xmlNode* n = root->children; n != nullptr; n = next_node(n, root, false)) {
        if (!is_element(n, "table"))
            continue;
        const std::size_t rows = find_own(n, "tr", "tr").size();
        if (rows > best_rows) {
            best = n;
            best_rows = rows;
        }
    }
    if (best != nullptr) {
        TableLayout layout;
        for (const xmlNode* tr : find_own(best, "tr", "tr"))
            layout.add_row(tr, sink);
        return;
    }
    throw std::runtime_error("网页中没有表格");
}

void read_html_table(const std::string& path, TableRows& sink) {
    read_html_table_bytes(read_whole_file(path), sink);
}

}  // namespace kestrova
