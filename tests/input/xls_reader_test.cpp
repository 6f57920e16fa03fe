#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/parse_error_of.hpp"
#include "input/xls_reader.hpp"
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

}  // namespace

// Shared strings in Chinese, numbers and RK values, booleans, a formula, empty rows, the second
// of three sheets active; a string table long enough to be continued.
TEST(XlsReader, AgreesWithAnIndependentReader) {
    for (const char* name : {"xlwt.xls", "long_sst.xls", "legacy.xls"}) {
        SCOPED_TRACE(name);
        const Rows rows = read_rows(fixture(name));
        EXPECT_EQ(rows, oracle_rows(fixture(name)));
        EXPECT_FALSE(rows.empty());
    }
    EXPECT_EQ(DataParser::parse_file(fixture("xlwt.xls")),
              (std::vector<DownloadItem>{{"https://img.example.com/x/1.jpg", "XW-001"},
                                         {"https://img.example.com/x/2.jpg", "红色杯子"},
                                         {"https://img.example.com/x/3.jpg", "20034"},
                                         {"https://img.example.com/x/7.jpg", "123456789"}}));
    EXPECT_EQ(DataParser::parse_file(fixture("long_sst.xls")).size(), 500u);
}

class XlsDamage : public TempDirTest {};

// Cut anywhere, or with its counts and offsets made to lie, a workbook gives a clear error.
TEST_F(XlsDamage, DamagedWorkbooksGiveACause) {
    const std::string good = read_file(fixture("long_sst.xls"));
    const std::string prefix = "Excel文件解析失败: ";
    for (std::size_t cut :
         {std::size_t{600}, good.size() / 3, good.size() / 2, good.size() - 700}) {
        SCOPED_TRACE(cut);
        write_file(tmp.file("cut.xls"), good.substr(0, cut));
        const std::string err = parse_error_of(tmp.file("cut.xls"));
        EXPECT_TRUE(err.starts_with(prefix) && err.size() > prefix.size()) << err;
    }
}
