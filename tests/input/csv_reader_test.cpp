/*
 * Checks the path from the bytes of a text file to download items: how records and fields are
 * split, which delimiter is picked, how the encoding is found and which error text comes out.
 * Dialect cases look at the raw rows from read_csv, while most others go through items_in or
 * parse_error_of and so include column detection and the choice of reader by extension. Tests
 * write their input into the fixture's temporary directory, and GBK input is made by running iconv
 * on a UTF-8 file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "input/data_parser.hpp"
#include "input/items_in.hpp"
#include "input/parse_error_of.hpp"
#include "input/text/csv_parser.hpp"
#include "input/text/csv_reader.hpp"
#include "support/temp_dir.hpp"

using namespace kestrova;
using namespace kestrova::test;
using Rows = DataParser::Rows;
using Items = std::vector<DownloadItem>;

namespace {

class CsvReader : public TempDirTest {
  protected:
    Rows rows_of(const std::string& bytes) {
        const std::string path = tmp.file("t.csv");
        write_file(path, bytes);
        RowsSink rows;
        read_csv(path, rows);
        // The rows are a member of a local object, so without the move they would be copied.
        return std::move(rows.rows);
    }
};

// U+FEFF in UTF-8.
const std::string kBom = "\xEF\xBB\xBF";
// U+3000, the full-width space, in UTF-8. Trimming must remove it as well as ASCII white space.
const std::string kIdeoSpace = "\xE3\x80\x80";

}  // namespace

TEST_F(CsvReader, Dialect) {
    struct Case {
        const char* name;
        std::string bytes;
        Rows rows;
    };
    // Trimming also applies inside quotes: "  c  " becomes c. A record is dropped only when all
    // its fields are blank, so d,e, keeps its empty last field. In the last case the space before
    // sku survives because the byte-order mark stands in front of it.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"blank lines, commas, white space only", "\n\r\n,,\n  ,\t\n \r", {}},
        {"quoted comma and doubled quote", "\"a,b\",\"x\"\"y\",\"\"\n", {{"a,b", "x\"y", ""}}},
        {"line breaks inside quotes stay",
         "\"l1\r\nl2\",z\n\"m\rn\"",
         {{"l1\r\nl2", "z"}, {"m\rn"}}},
        {"records end at CR, LF and CR LF",
         "a,b\rc,d\ne,f\r\ng,h",
         {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},
        {"fields are trimmed, blank records dropped, ragged rows kept",
         "  a  , b \n , \n\"  c  \",d,e,\n" + kIdeoSpace + "商品" + kIdeoSpace + "\n",
         {{"a", "b"}, {"c", "d", "e", ""}, {"商品"}}},
        {"quote inside an unquoted field is literal", "ab\"cd,e\"\"f\n", {{"ab\"cd", "e\"\"f"}}},
        {"text after a closing quote is appended", "\"ab\"cd,\"x\" y\n", {{"abcd", "x y"}}},
        {"quoted field open at the end of the file ends there",
         "a,\"open\nrest",
         {{"a", "open\nrest"}}},
        {"byte-order mark stays in the first field",
         kBom + " sku ,url\n",
         {{kBom + " sku", "url"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(c.bytes), c.rows);
    }
}

TEST(DetectDelimiter, TabWhenTheFirstRecordsSaySo) {
    // The comma in the query string is what makes these cases hard: unquoted, it looks like a
    // delimiter.
    const std::string url = "https://img.example.com/a.jpg?x-oss-process=image/resize,w_800";
    struct Case {
        const char* name;
        std::string text;
        char delim;
    };
    // When the first record holds both tabs and commas, the tab wins only if later records have
    // the same number of tabs. In "a,b\tc\nd,e" the counts are 1 and 0, so the answer is the
    // comma. Blank lines between records do not upset the comparison.
    const Case cases[] = {
        {"empty", "", ','},
        {"first record with tabs only", "sku\turl\nA,1\tB,2\n", '\t'},
        {"first record with commas only", "sku,url\nA\tB\n", ','},
        {"a quoted comma does not count", "sku\t\"a,b\"\nA\tB\n", '\t'},
        {"commas in unquoted URLs, the same tabs in every record",
         "A-1\t" + url + "\r\nA-2\t" + url + "\r\n\r\nA-3\t" + url + "\r\n", '\t'},
        {"a comma in the header, the same tabs in every record",
         "SKU\t图片(主图,首张)\nA-1\t" + url + "\n", '\t'},
        {"tabs that differ from record to record", "a,b\tc\nd,e\n", ','},
        {"one record with both, nothing to compare it with", "a,b\tc", ','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_delimiter(c.text), c.delim);
    }
}

TEST_F(CsvReader, ByteOrderMarkKeepsHeaderKeywordsButSpoilsAUrl) {
    const std::string url = "https://img.example.com/1.jpg";
    write_file(tmp.file("header.csv"), kBom + "sku,url\nA-1," + url + "\n");
    // The header cell is really U+FEFF followed by sku, yet it still counts as a keyword, so the
    // row is skipped and its column is used for the SKU.
    EXPECT_EQ(items_in(tmp.file("header.csv")), (Items{{url, "A-1"}}));

    // No header: the first record's URL carries U+FEFF and yields no item...
    write_file(tmp.file("url.csv"), kBom + url + ",A-1\n" + url + ",A-2\n");
    EXPECT_EQ(items_in(tmp.file("url.csv")), (Items{{url, "A-2"}}));
    // ...and an SKU there keeps it.
    write_file(tmp.file("sku.csv"), kBom + "A-1," + url + "\nA-2," + url + "\n");
    EXPECT_EQ(items_in(tmp.file("sku.csv")), (Items{{url, kBom + "A-1"}, {url, "A-2"}}));
}

TEST_F(CsvReader, GbkFileRejectedByUtf8LateYieldsEveryRowOnce) {
    std::string bytes = "图片链接,货号\n";
    Items expected;
    // The expected list holds each row once and in order. Rows left over from an abandoned
    // decoding attempt would appear here as extra items.
    for (int i = 0; i < 500; ++i) {
        const std::string url = "https://img.example.com/" + std::to_string(i) + ".jpg";
        bytes += url + ",P-" + std::to_string(i) + "\n";
        expected.push_back({url, "P-" + std::to_string(i)});
    }
    bytes += "https://img.example.com/cn.jpg,红色杯子\n";
    expected.push_back({"https://img.example.com/cn.jpg", "红色杯子"});
    write_file(tmp.file("utf8.csv"), bytes);
    // Stops the test if iconv fails, since the checks below would then run on a missing or partial
    // file.
    ASSERT_EQ(
        run_command("iconv -f UTF-8 -t GBK " + tmp.file("utf8.csv") + " > " + tmp.file("gbk.csv")),
        0);
    EXPECT_EQ(items_in(tmp.file("gbk.csv")), expected);
}

TEST_F(CsvReader, CharactersCutByTheReadsAreReadWhole) {
    // The file is read 1 MiB at a time; the SKU's first character is placed across that
    // boundary at each possible cut. In GBK "丂" is 81 40: its second byte looks like ASCII.
    constexpr std::size_t kBoundary = std::size_t{1} << 20;
    const std::string sku = "丂货号";
    for (const char* encoding : {"UTF-8", "GBK"}) {
        // In UTF-8 the first character is the three bytes E4 B8 82, so 1 and 2 are the two places
        // it can be split.
        for (std::size_t before : {1, 2}) {
            SCOPED_TRACE(std::string(encoding) + ", " + std::to_string(before));
            std::string bytes = "图片链接,货号\n";
            Items expected;
            // Stops short of the boundary to leave room for the padding row. A row here is at most
            // 42 bytes, so at least 159 bytes remain, more than the 68 needed at most, and the
            // unsigned subtraction for fill cannot wrap.
            for (int i = 0; bytes.size() < kBoundary - 200; ++i) {
                const std::string url = "https://img.example.com/" + std::to_string(i) + ".jpg";
                bytes += url + ",P-" + std::to_string(i) + "\n";
                expected.push_back({url, "P-" + std::to_string(i)});
            }
            const std::string pad = "https://img.example.com/pad.jpg,Q";
            const std::string cut = "https://img.example.com/cut.jpg,";
            // Solves for the padding that makes the UTF-8 text before the SKU end exactly before
            // bytes short of the boundary. The 1 is the line feed after the padding row. With
            // before = 1, E4 is the last byte of the first read and B8 82 open the next.
            const std::size_t fill =
                kBoundary - before - bytes.size() - pad.size() - 1 - cut.size();
            bytes += pad + std::string(fill, 'q') + "\n" + cut + sku + "\n";
            // The padding is part of a real row, so it must come back whole as a long SKU.
            expected.push_back({"https://img.example.com/pad.jpg", "Q" + std::string(fill, 'q')});
            expected.push_back({"https://img.example.com/cut.jpg", sku});
            write_file(tmp.file("utf8.csv"), bytes);
            ASSERT_EQ(run_command("iconv -f UTF-8 -t " + std::string(encoding) + " " +
                                  tmp.file("utf8.csv") + " > " + tmp.file("t.csv")),
                      0);
            EXPECT_EQ(items_in(tmp.file("t.csv")), expected);
        }
    }
}

TEST_F(CsvReader, FileValidInNoEncodingFails) {
    // A lone 0x80 (glibc's GBK would read it as the euro sign), a stray 0xFF, and a GBK lead
    // byte cut off by the end of the file.
    for (const std::string bytes : {"sku,url\nA-1,\x80\n", "a,\xFF\xFE\n", "a,b\xB0"}) {
        // Each round overwrites the same file, so every sample is judged alone.
        write_file(tmp.file("bad.csv"), bytes);
        EXPECT_EQ(parse_error_of(tmp.file("bad.csv")), "无法解析CSV文件编码");
    }
}

TEST_F(CsvReader, OpenFailuresCarryTheSystemText) {
    EXPECT_EQ(parse_error_of(tmp.file("missing.csv")),
              "CSV文件解析失败: No such file or directory: '" + tmp.file("missing.csv") + "'");
    // A directory must fail too, and not pass as an empty table.
    EXPECT_EQ(parse_error_of(tmp.str()), "CSV文件解析失败: Is a directory: '" + tmp.str() + "'");
    // A pipe cannot be read twice from its start, as the encodings and the workbook check
    // need: it is refused instead of read as an empty table. Refused without waiting for a
    // writer, with and without data in it.
    const std::string fifo = tmp.file("pipe.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = "CSV文件解析失败: Invalid argument: '" + fifo + "'";
    // Nothing has the pipe open for writing yet, so an ordinary blocking open for reading would
    // hang the test here.
    EXPECT_EQ(parse_error_of(fifo), refused);
    // On Linux, opening a pipe for both reading and writing does not wait for another process. It
    // also keeps the pipe alive, so the four bytes written next stay in it during the second
    // check.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "a,b\n", 4), 4);
    EXPECT_EQ(parse_error_of(fifo), refused);
    ::close(writer);
    // Root can read a file whatever its mode, so the permission error can only be provoked as
    // another user.
    if (::geteuid() != 0) {
        write_file(tmp.file("locked.csv"), "a,b\n");
        ::chmod(tmp.file("locked.csv").c_str(), 0);
        EXPECT_EQ(parse_error_of(tmp.file("locked.csv")),
                  "CSV文件解析失败: Permission denied: '" + tmp.file("locked.csv") + "'");
    }
}

TEST_F(CsvReader, ReaderChosenByLowerCasedExtension) {
    const std::string csv = "https://img.example.com/1.jpg,A-1\n";
    const Items items{{"https://img.example.com/1.jpg", "A-1"}};
    // Only xls and xlsx lead to the workbook reader. The name .xlsx is a leading dot with no
    // extension after it, and xlsm is not on the list, so both are read as CSV.
    for (const char* name : {"list", "list.csv", "list.txt", ".xlsx", "list.xlsm"}) {
        SCOPED_TRACE(name);
        write_file(tmp.file(name), csv);
        EXPECT_EQ(items_in(tmp.file(name)), items);
    }
    // Bytes that are no text: the workbook route names a workbook, the CSV route an encoding.
    const std::string binary("\x00\xFF\x01", 3);
    for (const char* name : {"list.XLSX", "list.Xls", "list.xlS"}) {
        SCOPED_TRACE(name);
        write_file(tmp.file(name), binary);
        // Only the prefix is compared, which leaves the detail after it free to change.
        EXPECT_TRUE(parse_error_of(tmp.file(name)).starts_with("Excel文件解析失败: "));
    }
    write_file(tmp.file("list.csv"), binary);
    EXPECT_EQ(parse_error_of(tmp.file("list.csv")), "无法解析CSV文件编码");
}
