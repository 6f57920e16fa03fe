#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/items_in.hpp"
#include "input/parse_error_of.hpp"
#include "input/xls/xls_reader.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

std::string fixture(const std::string& name) {
    return data_path("input/fixtures/" + name);
}

Rows read_rows(const std::string& path) {
    RowsSink sink;
    read_xls(path, sink);
    return std::move(sink.rows);
}

// The rows as the independent reader sees them.
Rows oracle_rows(const std::string& path) {
    const std::string cmd = KESTROVA_PYTHON " " + fixture("xls_oracle.py") + " " + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    Rows rows;
    if (out.empty())
        return rows;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = out.find('\x1e', start);
        const std::string line = out.substr(start, end - start);
        Row row;
        std::size_t c = 0;
        for (;;) {
            const std::size_t e = line.find('\x1f', c);
            row.push_back(line.substr(c, e - c));
            if (e == std::string::npos)
                break;
            c = e + 1;
        }
        rows.push_back(std::move(row));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return rows;
}

// The records of a workbook stream that lies in one piece in the file, from its first BOF: where
// the first record with `id` starts.
unsigned le16_at(const std::string& file, std::size_t at) {
    return static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8;
}

std::size_t record_at(const std::string& file, std::uint16_t id) {
    std::size_t at = file.find(std::string("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
    while (at != std::string::npos && at + 4 <= file.size()) {
        if (le16_at(file, at) == id)
            return at;
        at += 4 + le16_at(file, at + 2);
    }
    ADD_FAILURE() << "no record " << id;
    return 0;
}

void put_le32(std::string& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<char>(v >> (8 * i));
}

// The compound file's directory entry named `name` (UTF-16LE, 128 bytes: the name, its size in
// bytes at 64, the stream's first sector at 116 and its size at 120).
std::size_t dir_entry(const std::string& file, const std::string& name) {
    std::string utf16;
    for (char c : name)
        utf16 += {c, '\0'};
    const std::size_t at = file.find(utf16 + std::string(2, '\0'));
    EXPECT_NE(at, std::string::npos) << name;
    return at;
}

void rename_entry(std::string& file, const std::string& from, const std::string& to) {
    const std::size_t at = dir_entry(file, from);
    for (std::size_t i = 0; i < 64; ++i)
        file[at + i] = i % 2 == 0 && i / 2 < to.size() ? to[i / 2] : '\0';
    file[at + 64] = static_cast<char>((to.size() + 1) * 2);
}

}  // namespace

// Shared strings in Chinese, numbers and RK values, booleans, formulas, a date, empty rows, the
// second of three sheets active; string tables long enough to be continued. From xlwt and from
// LibreOffice.
TEST(XlsReader, AgreesWithAnIndependentReader) {
    for (const char* name : {"xlwt.xls", "long_sst.xls", "legacy.xls", "libreoffice.xls"}) {
        SCOPED_TRACE(name);
        const Rows rows = read_rows(fixture(name));
        EXPECT_EQ(rows, oracle_rows(fixture(name)));
        EXPECT_FALSE(rows.empty());
    }
    EXPECT_EQ(items_in(fixture("xlwt.xls")),
              (std::vector<DownloadItem>{{"https://img.example.com/x/1.jpg", "XW-001"},
                                         {"https://img.example.com/x/2.jpg", "红色杯子"},
                                         {"https://img.example.com/x/3.jpg", "20034"},
                                         {"https://img.example.com/x/7.jpg", "123456789"}}));
    EXPECT_EQ(items_in(fixture("long_sst.xls")).size(), 500u);
    const auto lo = items_in(fixture("libreoffice.xls"));
    ASSERT_EQ(lo.size(), 403u);
    EXPECT_EQ(std::vector(lo.begin(), lo.begin() + 3),
              (std::vector<DownloadItem>{{"https://img.example.com/lo/1.jpg", "红色杯子"},
                                         {"https://img.example.com/lo/2.jpg", "20034"},
                                         {"https://img.example.com/lo/3.jpg", "1234"}}));
    std::string last = "商品编号-0399-";
    for (int i = 0; i < 399 % 50; ++i)
        last += "长";
    EXPECT_EQ(lo.back(), (DownloadItem{"https://img.example.com/lo/long/0399.jpg", last}));
}

TEST(XlsReader, PasswordProtectedWorkbookIsRefusedWithItsCause) {
    EXPECT_EQ(parse_error_of(fixture("libreoffice_password.xls")),
              "Excel文件解析失败: 文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
}

class XlsDamage : public TempDirTest {};

// Cut anywhere, or with its counts and offsets made to lie, a workbook gives a clear error, and
// only that.
TEST_F(XlsDamage, DamagedWorkbooksGiveACause) {
    const std::string good = read_file(fixture("long_sst.xls"));
    const std::string prefix = "Excel文件解析失败: ";
    for (std::size_t cut :
         {std::size_t{600}, good.size() / 3, good.size() / 2, good.size() - 700}) {
        SCOPED_TRACE(cut);
        write_file(tmp.file("cut.xls"), good.substr(0, cut));
        ::testing::internal::CaptureStderr();
        const std::string err = parse_error_of(tmp.file("cut.xls"));
        EXPECT_TRUE(err.starts_with(prefix) && err.size() > prefix.size()) << err;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no library's own complaints
    }

    struct Lie {
        const char* what;
        void (*apply)(std::string&);
        const char* error;
    };
    const Lie lies[] = {
        {"more shared strings counted than stored",
         [](std::string& f) { put_le32(f, record_at(f, 0x00FC) + 8, 100000); },
         "文件已损坏（共享字符串表不完整）"},
        {"a sheet that starts past the end",
         [](std::string& f) { put_le32(f, record_at(f, 0x0085) + 4, 0x7FFFFFF0); },
         "文件已损坏（工作表位置无效）"},
        {"every record after the string table a CONTINUE, to the end of the stream",
         [](std::string& f) {
             const std::size_t sst = record_at(f, 0x00FC);
             put_le32(f, sst + 8, 100000);
             for (std::size_t at = sst + 4 + le16_at(f, sst + 2);
                  at + 4 <= f.size() && (le16_at(f, at) | le16_at(f, at + 2)) != 0;
                  at += 4 + le16_at(f, at + 2)) {
                 f[at] = 0x3C;
                 f[at + 1] = 0;
             }
         },
         "文件已损坏（字符串数据不完整）"},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        std::string bad = good;
        lie.apply(bad);
        write_file(tmp.file("lie.xls"), bad);
        EXPECT_EQ(parse_error_of(tmp.file("lie.xls")), prefix + lie.error);
    }
}

// The directory of the compound file decides the cause: a workbook stream that it lists but that
// cannot be opened is a damaged workbook, not a file without one; the library's warning about
// it stays off standard error.
TEST_F(XlsDamage, DirectoryEntriesDecideTheCause) {
    const std::string good = read_file(fixture("legacy.xls"));
    const std::string prefix = "Excel文件解析失败: ";
    const std::string damaged = prefix + "文件已损坏（工作簿数据无法读取）";
    struct Case {
        const char* what;
        void (*apply)(std::string&);
        std::string error;
    };
    const Case cases[] = {
        {"the workbook stream longer than its chain of sectors, which fails when read",
         [](std::string& f) { put_le32(f, dir_entry(f, "Workbook") + 120, 5000); }, damaged},
        {"the workbook stream moved to the small-block store, which is too short to be opened",
         [](std::string& f) { put_le32(f, dir_entry(f, "Workbook") + 120, 4000); }, damaged},
        {"an Excel 95 book", [](std::string& f) { rename_entry(f, "Workbook", "Book"); },
         prefix +
             "这是Excel 95或更早版本的工作簿格式，无法读取；请在Excel中将其另存为.xlsx格式后再试"},
        {"an Excel 95 book that cannot be opened",
         [](std::string& f) {
             rename_entry(f, "Workbook", "Book");
             put_le32(f, dir_entry(f, "Book") + 120, 4000);
         },
         damaged},
        {"no workbook stream", [](std::string& f) { rename_entry(f, "Workbook", "Notebook"); },
         prefix + "文件中没有工作簿数据（不是Excel工作簿）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.apply(bad);
        write_file(tmp.file("dir.xls"), bad);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(parse_error_of(tmp.file("dir.xls")), c.error);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // Other warnings without a domain still reach standard error.
    ::testing::internal::CaptureStderr();
    g_warning("Unable to read child nodes");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to read child nodes"),
              std::string::npos);
}
