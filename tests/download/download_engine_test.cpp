#include "download/download_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/download_item.hpp"
#include "fake_run_ui.hpp"
#include "server_suite.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

const std::string kJpeg = "\xFF\xD8";
const std::string kPng = "\x89PNG";
const std::string kWebp = "RIFF";

// The server's /bytes and /gzip bodies: byte i is i mod 256.
std::string pattern(std::size_t n) {
    return test::byte_pattern(n);
}
using test::names_in;

std::string csv_field(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

class EngineTest : public test::ServerSuite<test::TempDirTest> {
  protected:
    static std::string url(const std::string& path) {
        return path.starts_with("http") ? path : ServerSuite::url(path);
    }

    // What start_download does before it starts the worker.
    void start() { engine.begin_run(); }

    // Lets the server's held body /hold/<id> go on.
    static void release(const std::string& id) {
        HttpSession other;
        auto conn = other.open_connection();
        other.get(
            *conn, url("/release/" + id), [](const HttpSession::Head&) {},
            [](const char*, std::size_t) { return true; });
    }

    std::vector<std::string> run(const std::vector<DownloadItem>& items) {
        std::string table = "url,sku\n";
        for (const auto& it : items)
            table += csv_field(url(it.url)) + "," + csv_field(it.sku) + "\n";
        test::write_file(tmp.file("table.csv"), table);
        start();
        engine.download_task(tmp.file("table.csv"), out);
        EXPECT_FALSE(engine.is_downloading);
        return test::drain(log);
    }

    std::string zip_listing() {
        for (const auto& name : names_in(out)) {
            if (name.starts_with("images_") && name.ends_with(".zip")) {
                std::string listing;
                test::run_command(std::string(KESTROVA_PYTHON) +
                                      " -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]);"
                                      " assert z.testzip() is None;"
                                      " print(\" \".join(sorted(z.namelist())))' '" +
                                      out + "/" + name + "'",
                                  &listing);
                return listing;
            }
        }
        return "(none)";
    }

    LogChannel log;
    test::FakeRunUi ui;
    DownloadEngine engine{log, ui};
    std::string out = tmp.file("out");
};

TEST_F(EngineTest, OneItem) {
    struct Case {
        std::string path;
        std::string sku;
        bool ok;
        std::vector<std::string> files;
        std::string log;  // "" for none; a trailing '*' matches a prefix; {url} is the URL
        std::string magic = "";
        long size = -1;
    };
    const std::string long_sku(300, 'x');
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/r.jpg";
    const Case cases[] = {
        {"/img/jpeg/photo.JPG?size=large", "S1", true, {"S1.jpg"}, "成功: S1.jpg", kJpeg},
        // No allowed extension in the URL: saved under the bare name, then converted.
        {"/img/png/img", "S2", true, {"S2.jpg"}, "成功: S2.jpg", kJpeg},
        {"/img/webp/photo.webp", "S3", true, {"S3.jpg"}, "成功: S3.jpg", kJpeg},
        {"/img/png/pic.png#top", "S4", true, {"S4.jpg"}, "成功: S4.jpg", kJpeg},
        // The SKU's own allowed extension keeps the file as it came.
        {"/img/webp/x", "A100.PNG", true, {"A100.PNG"}, "成功: A100.PNG", kWebp},
        {"/img/jpeg/x.jpg", "A100.PNG", true, {"A100.PNG.jpg"}, "成功: A100.PNG.jpg", kJpeg},
        {"/img/jpeg/x.jpg", "a/b:c*d", true, {"a_b_c_d.jpg"}, "成功: a_b_c_d.jpg", kJpeg},
        {"/redirect/3/img/png/r.png", "S5", true, {"S5.png"}, "成功: S5.png", kPng},
        {"/gzip/g.png?size=30000", "S6", true, {"S6.png"}, "成功: S6.png", "", 30000},
        {"/empty/e.png", "E", true, {"E.png"}, "成功: E.png", "", 0},
        // An empty body cannot be converted: deleted, failed, no window line.
        {"/empty/e", "E2", false, {}, ""},
        {"/img/png/a.png?ct=text/html", "T1", false, {}, "下载失败 T1: 非图片文件类型"},
        {"/img/png/a.png?ct=none", "T2", false, {}, "下载失败 T2: 非图片文件类型"},
        {"/img/png/a.png?ct=Image/JPEG", "T3", false, {}, "下载失败 T3: 非图片文件类型"},
        {"/redirect/1/img/png/a.png?ct=none", "T4", false, {}, "下载失败 T4: 非图片文件类型"},
        {"/status/404/x.jpg",
         "H1",
         false,
         {},
         "下载失败 H1: 404 Client Error: Not Found for url: {url}"},
        {"/status/500/x.jpg",
         "H2",
         false,
         {},
         "下载失败 H2: 500 Server Error: Internal Server Error for url: {url}"},
        {"/redirect-to?url=file:///etc/passwd",
         "R1",
         false,
         {},
         "下载失败 R1: Protocol \"file\" not supported*"},
        {refused, "R2", false, {}, "下载失败 R2: Failed to connect to 127.0.0.1*"},
        // A body cut short never gets its name, and its temporary file goes.
        {"/drop/d.png", "D1", false, {}, "下载失败 D1: transfer closed*"},
        {"/stall/s.png?when=body&secs=4", "D2", false, {}, "下载失败 D2: Read timed out*"},
        // No file name holds a NUL byte, nor, here, any other control character.
        {"/img/jpeg/x.jpg",
         std::string("N\0L\x1b", 4),
         true,
         {"N_L_.jpg"},
         "成功: N_L_.jpg",
         kJpeg},
        // The name is cut to make room for the extension: a file name has 255 bytes.
        {"/img/jpeg/x.jpg",
         long_sku,
         true,
         {long_sku.substr(0, 251) + ".jpg"},
         "成功: " + long_sku.substr(0, 251) + ".jpg",
         kJpeg},
    };
    engine.session.set_test_options(
        {.connect_timeout = 2000ms, .read_timeout = 1000ms, .ca_file = ""});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.sku.substr(0, 20));
        const std::string folder = tmp.file("case" + std::to_string(n++));
        fs::create_directory(folder);
        engine.begin_run();
        EXPECT_EQ(engine.download_image(url(c.path), c.sku, folder), c.ok);

        const auto names = names_in(folder);
        EXPECT_EQ(names, std::set<std::string>(c.files.begin(), c.files.end()));
        std::vector<std::string> listed;
        for (const auto& f : c.files)
            listed.push_back(folder + "/" + f);
        EXPECT_EQ(engine.results().downloaded_files, listed);

        std::string expected = c.log;
        if (auto pos = expected.find("{url}"); pos != std::string::npos)
            expected.replace(pos, 5, url(c.path));
        const auto lines = test::drain(log);
        if (expected.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else if (expected.back() == '*') {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], StartsWith(expected.substr(0, expected.size() - 1)));
        } else {
            EXPECT_THAT(lines, ElementsAre(expected));
        }
        if (c.files.size() == 1) {
            const std::string body = test::read_file(folder + "/" + c.files[0]);
            EXPECT_TRUE(body.starts_with(c.magic));
            if (c.size >= 0) {
                EXPECT_EQ(body, pattern(static_cast<std::size_t>(c.size)));
            }
        }
    }
}

TEST_F(EngineTest, NamesAreTakenInTurnAndAFailureLeavesItsNameFree) {
    fs::create_directory(out);
    test::write_file(out + "/Y.jpg", "theirs");
    const std::pair<std::string, bool> steps[] = {
        {"/img/jpeg/a.jpg", true},     // X.jpg
        {"/img/jpeg/a.jpg", true},     // X_1.jpg
        {"/status/404/a.jpg", false},  // would have been X_2.jpg
        {"/drop/a.jpg", false},        // its body never got the name X_2.jpg
        {"/img/jpeg/a.jpg", true},     // X_2.jpg
    };
    for (const auto& [path, ok] : steps)
        EXPECT_EQ(engine.download_image(url(path), "X", out), ok) << path;
    EXPECT_TRUE(engine.download_image(url("/img/png/b.jpg"), "Y", out));

    EXPECT_EQ(names_in(out),
              (std::set<std::string>{"X.jpg", "X_1.jpg", "X_2.jpg", "Y.jpg", "Y_1.jpg"}));
    EXPECT_EQ(test::read_file(out + "/Y.jpg"), "theirs");
    EXPECT_THAT(engine.results().downloaded_files,
                ElementsAre(out + "/X.jpg", out + "/X_1.jpg", out + "/X_2.jpg", out + "/Y_1.jpg"));
}

TEST_F(EngineTest, ConvertedImagesTakeTheirNamesInTurnWithTheOthers) {
    fs::create_directory(out);
    test::write_file(out + "/X_1.jpg", "theirs");
    const std::pair<std::string, bool> steps[] = {
        {"/img/webp/a.webp", true},  // saved as X, converted to X.jpg
        {"/img/jpeg/a.jpg", true},   // X_2.jpg
        {"/img/png/a", true},        // X, converted to X_3.jpg
        {"/empty/e", false},         // X cannot be converted
        {"/drop/a.jpg", false},      // its body never got the name X_4.jpg
        {"/img/webp/b.webp", true},  // X, converted to X_4.jpg
        {"/img/gif/a", true},        // X, converted to X_5.jpg
    };
    for (const auto& [path, ok] : steps)
        EXPECT_EQ(engine.download_image(url(path), "X", out), ok) << path;

    EXPECT_EQ(names_in(out), (std::set<std::string>{"X.jpg", "X_1.jpg", "X_2.jpg", "X_3.jpg",
                                                    "X_4.jpg", "X_5.jpg"}));
    EXPECT_EQ(test::read_file(out + "/X_1.jpg"), "theirs");
    EXPECT_THAT(engine.results().downloaded_files,
                ElementsAre(out + "/X.jpg", out + "/X_2.jpg", out + "/X_3.jpg", out + "/X_4.jpg",
                            out + "/X_5.jpg"));
    for (const auto& f : engine.results().downloaded_files)
        EXPECT_TRUE(test::read_file(f).starts_with(kJpeg)) << f;
}

TEST_F(EngineTest, CompressionOptionIsReadOncePerSavedImage) {
    fs::create_directory(out);
    ui.compress = true;
    EXPECT_TRUE(engine.download_image(url("/img/png/c.png"), "C", out));
    EXPECT_EQ(ui.compress_reads, 1);
    // Recompressed under its own name.
    EXPECT_TRUE(test::read_file(out + "/C.png").starts_with(kJpeg));
    EXPECT_FALSE(engine.download_image(url("/status/404/c.png"), "C", out));
    EXPECT_EQ(ui.compress_reads, 1);
    // An empty file cannot be recompressed; the item still counts as saved.
    EXPECT_TRUE(engine.download_image(url("/empty/e.png"), "E", out));
    EXPECT_EQ(test::read_file(out + "/E.png"), "");
    EXPECT_EQ(ui.compress_reads, 2);
    EXPECT_THAT(test::drain(log),
                ElementsAre("成功: C.png", StartsWith("下载失败 C: 404"), "成功: E.png"));
}

TEST_F(EngineTest, RunReportsProgressArchivesAndSummarises) {
    std::vector<DownloadItem> items;
    for (int i = 0; i < 8; ++i) {
        items.push_back({i == 1 ? "/status/404/x.jpg" : "/img/jpeg/p" + std::to_string(i) + ".jpg",
                         "P" + std::to_string(i)});
    }
    const auto lines = run(items);

    EXPECT_EQ(engine.results().total, 8);
    EXPECT_EQ(engine.results().success, 7);
    EXPECT_EQ(engine.results().failed, 1);
    ASSERT_EQ(ui.statuses.size(), 8u);
    EXPECT_EQ(ui.progress_values[2], 37.5);
    EXPECT_EQ(ui.statuses[2], "进度：2/8 (37.5%)");
    EXPECT_EQ(ui.statuses[7], "进度：7/8 (100.0%)");
    // One call per item; then the dialog and the reset.
    EXPECT_EQ(ui.calls.size(), 8u + 2);
    EXPECT_EQ(ui.calls[0], "item 进度：1/8 (12.5%)");
    EXPECT_THAT(ui.calls[8], MatchesRegex("info 完成\\|完成！成功: 7, 失败: 1, 耗时: [0-9]+秒"));
    EXPECT_EQ(ui.calls[9], "reset");

    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "开始下载 8 个文件");
    EXPECT_EQ(lines[1], "成功: P0.jpg");
    EXPECT_THAT(lines[2], StartsWith("下载失败 P1: 404 Client Error"));
    EXPECT_THAT(lines[9], MatchesRegex("已创建压缩包: images_[0-9]{8}_[0-9]{6}\\.zip \\(包含 7 "
                                       "个文件\\)"));
    EXPECT_EQ(ui.calls[8], "info 完成|" + lines[10]);
    EXPECT_EQ(zip_listing(), "P0.jpg P2.jpg P3.jpg P4.jpg P5.jpg P6.jpg P7.jpg\n");
    EXPECT_THAT(engine.results().unsaved_items,
                ElementsAre(DownloadItem{url("/status/404/x.jpg"), "P1", ItemSource::Url, 3}));

    // One record per row, in table order, with what the log said.
    const auto& records = engine.results().records;
    ASSERT_EQ(records.size(), 8u);
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(records[k].row, k + 2);  // after the header
        EXPECT_EQ(records[k].sku, "P" + std::to_string(k));
        EXPECT_EQ(records[k].source_text, url(items[k].url));
        if (k == 1) {
            EXPECT_EQ(records[k].outcome, Outcome::failed);
            EXPECT_EQ(records[k].file, "");
            EXPECT_EQ("下载失败 P1: " + records[k].cause, lines[2]);
        } else {
            EXPECT_EQ(records[k].outcome, Outcome::saved);
            EXPECT_EQ(records[k].file, "P" + std::to_string(k) + ".jpg");
            EXPECT_EQ(records[k].bytes, fs::file_size(out + "/" + records[k].file));
        }
    }
    EXPECT_EQ(engine.outcomes().snapshot(), records);
}

// Every row that holds text has its record, in table order: a row that gives no item is
// "skipped" with what it lacks, and neither counts as a success or a failure.
TEST_F(EngineTest, RecordsCoverEveryRowThatHoldsText) {
    test::write_file(tmp.file("rows.csv"), "url,sku\n" + url("/img/jpeg/a.jpg") +
                                               ",A\n,B\n,\nftp://host/c.jpg,C\n" +
                                               url("/status/404/d.jpg") + ",D\n");
    start();
    engine.download_task(tmp.file("rows.csv"), out);
    EXPECT_THAT(test::drain(log).back(), StartsWith("完成！成功: 1, 失败: 1"));
    struct Row {
        std::uint32_t row;
        std::string sku;
        Outcome outcome;
        std::string cause;  // a prefix
    };
    const Row expected[] = {
        {2, "A", Outcome::saved, ""},
        {3, "B", Outcome::skipped, "没有图片网址"},
        {5, "C", Outcome::skipped, "不是 http(s) 网址"},
        {6, "D", Outcome::failed, "404 Client Error"},
    };
    const auto& records = engine.results().records;
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(records[k].row, expected[k].row);
        EXPECT_EQ(records[k].sku, expected[k].sku);
        EXPECT_EQ(records[k].outcome, expected[k].outcome);
        EXPECT_THAT(records[k].cause, StartsWith(expected[k].cause));
    }
    EXPECT_EQ(records[2].source_text, "ftp://host/c.jpg");
}

// A page exported under a workbook name whose picture column holds thumbnails: each is fetched
// as a URL text is, and the log says once where the addresses came from.
TEST_F(EngineTest, ThumbnailsOfAPageStandForTheirUrls) {
    std::string page = "<table><tr><th>图片</th><th>货号</th></tr>";
    for (const char* sku : {"T1", "T2"})
        page += "<tr><td><a href='/p'><img src='" + url("/img/png/") + sku + ".png'></a></td><td>" +
                sku + "</td></tr>";
    test::write_file(tmp.file("page.xls"), page + "</table>");
    start();
    engine.download_task(tmp.file("page.xls"), out);
    const auto lines = test::drain(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "表格中没有图片网址文字，图片网址取自单元格的链接");
    EXPECT_EQ(lines[1], "开始下载 2 个文件");
    EXPECT_EQ(lines[2], "成功: T1.png");
    EXPECT_EQ(engine.results().success, 2);
}

TEST_F(EngineTest, UrlsAsPeopleWriteThemAreFetchedEncodedOnce) {
    // Each file holds the request target that the server received.
    const auto lines = run({
        {"/path/商品 主图.jpg", "A"},
        {"/path/IMG 0012.JPG?name=a b", "B"},
        {"/path/a%20b.jpg?q=%E4%B8%AD", "C"},
        {"/path/100%.gif", "D"},
    });
    EXPECT_EQ(engine.results().success, 4);
    EXPECT_EQ(test::read_file(out + "/A.jpg"), "/path/%E5%95%86%E5%93%81%20%E4%B8%BB%E5%9B%BE.jpg");
    EXPECT_EQ(test::read_file(out + "/B.jpg"), "/path/IMG%200012.JPG?name=a%20b");
    EXPECT_EQ(test::read_file(out + "/C.jpg"), "/path/a%20b.jpg?q=%E4%B8%AD");
    EXPECT_EQ(test::read_file(out + "/D.gif"), "/path/100%25.gif");
}

TEST_F(EngineTest, ABodyBeyondTheLimitFailsItsItemOnly) {
    // The limit is lowered for the test; the bomb is a few kilobytes that unpack to 8 MiB.
    engine.session.set_test_options({.max_body_bytes = 1 << 20});
    const auto lines = run({
        {"/gzip-zeros/bomb.png?size=8388608", "Z"},
        {"/bytes/honest.jpg?size=2000000", "H"},
        {"/gzip/fits.png?size=1048576", "F"},
    });
    const std::string too_large = "图片过大: 数据超过上限 1048576 字节";
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "下载失败 Z: " + too_large);
    EXPECT_EQ(lines[2], "下载失败 H: " + too_large);
    EXPECT_EQ(lines[3], "成功: F.png");
    EXPECT_EQ(names_in(out).count("Z.png") + names_in(out).count("H.jpg"), 0u);
    EXPECT_EQ(test::read_file(out + "/F.png"), pattern(1 << 20));
}

TEST_F(EngineTest, NoLogHoldsAUrlsPassword) {
    engine.session.set_test_options({.connect_timeout = 2000ms, .read_timeout = 1000ms});
    const std::string server_port = std::to_string(port());
    const std::string refused = std::to_string(test::refused_port());
    ::testing::internal::CaptureStderr();
    const auto lines = run({
        {"http://user:secret@127.0.0.1:" + server_port + "/status/404/a.jpg", "A"},
        {"http://user:secret@127.0.0.1:" + server_port + "/stall/b.jpg?secs=4", "B"},
        {"http://user:secret@127.0.0.1:" + server_port +
             "/redirect-to?url=http%3A%2F%2Fu2%3Asecret%40127.0.0.1%3A" + server_port +
             "%2Fstatus%2F500",
         "C"},
        {"http://user:secret@127.0.0.1:" + refused + "/d.jpg", "D"},
    });
    const std::string diag = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "下载失败 A: 404 Client Error: Not Found for url: http://127.0.0.1:" +
                            server_port + "/status/404/a.jpg");
    EXPECT_EQ(lines[2], "下载失败 B: Read timed out (no data for 1 s) for url: http://127.0.0.1:" +
                            server_port + "/stall/b.jpg?secs=4");
    EXPECT_EQ(lines[3],
              "下载失败 C: 500 Server Error: Internal Server Error for url: "
              "http://127.0.0.1:" +
                  server_port + "/status/500");
    EXPECT_THAT(lines[4], StartsWith("下载失败 D: Failed to connect"));
    for (const auto& line : lines)
        EXPECT_THAT(line, Not(HasSubstr("secret")));
    EXPECT_THAT(diag, HasSubstr("下载失败 D: Failed to connect"));
    EXPECT_THAT(diag, Not(HasSubstr("secret")));
}

TEST_F(EngineTest, CancelBeforeTheFirstItem) {
    std::string table = "url,sku\n" + url("/img/jpeg/a.jpg") + ",A\n";
    test::write_file(tmp.file("t.csv"), table);
    start();
    engine.cancel_flag = true;
    engine.download_task(tmp.file("t.csv"), out);
    EXPECT_THAT(test::drain(log),
                ElementsAre("开始下载 1 个文件",
                            MatchesRegex("完成！成功: 0, 失败: 0, 耗时: [0-9]+秒 \\(用户取消\\)")));
    EXPECT_THAT(ui.calls, ElementsAre(StartsWith("info 完成|完成！成功: 0"), "reset"));
    EXPECT_EQ(names_in(out), std::set<std::string>{});
}

// A body is written under a temporary name and gets its final name only once whole: should
// another program take that name meanwhile, the next free one is used and logged.
TEST_F(EngineTest, ABodyGetsItsNameOnlyWhenWholeAndNeverTakesAnothersFile) {
    std::thread other_program([&] {
        EXPECT_NE(test::wait_for_part_file(out), "");
        EXPECT_EQ(names_in(out).count("H.png"), 0u);
        test::write_file(out + "/H.png", "theirs");
        release("taken1");
    });
    const auto lines = run({{"/hold/taken1/h.png", "H"}, {"/img/png/b.png", "H"}});
    other_program.join();
    EXPECT_THAT(lines, ElementsAre("开始下载 2 个文件", "文件名已被占用: H.png，改存为 H_1.png",
                                   "成功: H_1.png", "成功: H_2.png", StartsWith("已创建压缩包"),
                                   StartsWith("完成！成功: 2, 失败: 0")));
    EXPECT_EQ(test::read_file(out + "/H.png"), "theirs");
    EXPECT_EQ(test::read_file(out + "/H_1.png").size(), 200000u);
}

TEST_F(EngineTest, CancelDuringABodyRemovesThePartialFile) {
    // The server holds the body after 16 KB until released; meanwhile the cancel comes.
    std::thread canceller([&] {
        EXPECT_NE(test::wait_for_part_file(out), "");
        engine.cancel_flag = true;
        release("cancel1");
    });
    const auto lines = run({{"/hold/cancel1/h.png", "H"}, {"/img/png/b.png", "B"}});
    canceller.join();

    EXPECT_EQ(names_in(out), std::set<std::string>{});
    EXPECT_EQ(engine.results().success, 0);
    EXPECT_EQ(engine.results().failed, 1);
    EXPECT_THAT(ui.statuses, ElementsAre("进度：0/2 (50.0%)"));
    // The interrupted item, then the one never tried.
    EXPECT_THAT(engine.results().unsaved_items,
                ElementsAre(DownloadItem{url("/hold/cancel1/h.png"), "H", ItemSource::Url, 2},
                            DownloadItem{url("/img/png/b.png"), "B", ItemSource::Url, 3}));
    EXPECT_THAT(lines,
                ElementsAre("开始下载 2 个文件",
                            MatchesRegex("完成！成功: 0, 失败: 1, 耗时: [0-9]+秒 \\(用户取消\\)")));
}

// Four items on their way at once when the cancel comes: each stops at its next piece and
// leaves no temporary file; the retry list holds them, then the items never taken, in table
// order.
TEST_F(EngineTest, CancelWithFourItemsInFlightLeavesNoTemporaryFile) {
    std::string table = "url,sku\n";
    std::vector<DownloadItem> unsaved;
    for (int i = 0; i < 6; ++i) {
        const std::string path =
            i < 4 ? "/hold/four" + std::to_string(i) + "/h.png" : "/img/png/b.png";
        const std::string sku = "S" + std::to_string(i);
        table += url(path) + "," + sku + "\n";
        unsaved.push_back(
            DownloadItem{url(path), sku, ItemSource::Url, static_cast<std::uint32_t>(i + 2)});
    }
    test::write_file(tmp.file("table.csv"), table);
    RunSettings settings;
    settings.jobs = 4;
    engine.begin_run(settings);
    std::thread canceller([&] {
        const auto parts = [&] {
            std::size_t n = 0;
            for (const auto& name : names_in(out))
                n += name.ends_with(".part") ? 1 : 0;
            return n;
        };
        for (int i = 0; i < 1000 && parts() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(parts(), 4u);
        engine.cancel();
        for (int i = 0; i < 4; ++i)
            release("four" + std::to_string(i));
    });
    engine.download_task(tmp.file("table.csv"), out);
    canceller.join();
    EXPECT_EQ(names_in(out), std::set<std::string>{});
    EXPECT_EQ(engine.results().success, 0);
    EXPECT_EQ(engine.results().failed, 4);
    EXPECT_EQ(engine.results().unsaved_items, unsaved);
    EXPECT_THAT(test::drain(log).back(),
                MatchesRegex("完成！成功: 0, 失败: 4, 耗时: [0-9]+秒 \\(用户取消\\)"));
}

TEST_F(EngineTest, CancelAfterTheLastItemSkipsTheArchive) {
    ui.on_item = [&] {
        if (ui.statuses.size() == 3)
            engine.cancel_flag = true;
    };
    const auto lines =
        run({{"/img/jpeg/a.jpg", "A"}, {"/img/jpeg/b.jpg", "B"}, {"/img/jpeg/c.jpg", "C"}});
    EXPECT_THAT(ui.statuses,
                ElementsAre("进度：1/3 (33.3%)", "进度：2/3 (66.7%)", "进度：3/3 (100.0%)"));
    EXPECT_EQ(names_in(out), (std::set<std::string>{"A.jpg", "B.jpg", "C.jpg"}));
    EXPECT_THAT(lines.back(),
                MatchesRegex("完成！成功: 3, 失败: 0, 耗时: [0-9]+秒 \\(用户取消\\)"));
}

TEST_F(EngineTest, RunErrorsEndInTheErrorDialog) {
    struct Case {
        std::string table;  // "" for a file that is not there
        bool out_is_file;
        std::string error;  // a prefix
    };
    const Case cases[] = {
        {"url,sku\n", false, "未找到有效数据"},
        {"url,sku\nftp://x/a.jpg,A\n", false, "未找到有效数据"},
        {"url,sku\nhttp://127.0.0.1:1/a.jpg,A\n", true, "File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        ui.calls.clear();
        fs::remove_all(out);
        if (c.out_is_file)
            test::write_file(out, "a file");
        test::write_file(tmp.file("t.csv"), c.table);
        start();
        engine.download_task(tmp.file("t.csv"), out);
        const auto lines = test::drain(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith("系统错误: " + c.error));
        ASSERT_EQ(ui.calls.size(), 2u);
        EXPECT_EQ(ui.calls[0],
                  "error 错误|发生系统错误:\n" + lines[0].substr(strlen("系统错误: ")));
        EXPECT_EQ(ui.calls[1], "reset");
        EXPECT_EQ(fs::exists(out), c.out_is_file);
    }
}

TEST_F(EngineTest, AFailedDeletionEndsTheRun) {
    // While the body is held, the item's temporary file is swapped for a folder that cannot be
    // unlinked; the connection then drops, and removing the partial file fails.
    std::thread swapper([&] {
        const std::string partial = test::wait_for_part_file(out);
        ASSERT_NE(partial, "");
        fs::remove(partial);
        fs::create_directories(partial + "/inside");
        release("del1");
    });
    const auto lines = run({{"/hold/del1/h.png?then=drop", "H"}, {"/img/jpeg/never.jpg", "N"}});
    swapper.join();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[1], StartsWith("下载失败 H: "));
    EXPECT_THAT(lines[2], StartsWith("系统错误: Is a directory"));
    EXPECT_EQ(engine.results().success + engine.results().failed, 0);
    EXPECT_THAT(ui.calls,
                ElementsAre(StartsWith("error 错误|发生系统错误:\nIs a directory"), "reset"));
}

TEST_F(EngineTest, NextRunStartedAtTheResetKeepsItsPoolAndTheCookies) {
    // The user starts the next run the moment the first one re-enables "开始下载". The
    // first run then closes its connections; the second, mid-body on its own connection by
    // then, must not lose it, and the cookie set in the first run is sent in the second.
    test::write_file(tmp.file("second.csv"), "url,sku\n" + url("/hold/keep1/k.png") + ",K\n" +
                                                 url("/need-cookie/png/b.png") + ",B\n");
    std::thread second;
    bool started = false;
    ui.on_reset = [&] {
        EXPECT_FALSE(engine.is_downloading);
        if (started)
            return;
        started = true;
        start();
        second = std::thread([&] { engine.download_task(tmp.file("second.csv"), out); });
        // The first run's end waits until the second is inside its first body.
        EXPECT_NE(test::wait_for_part_file(out), "");
    };
    test::write_file(tmp.file("first.csv"), "url,sku\n" + url("/set-cookie/png/a.png") + ",A\n");
    start();
    engine.download_task(tmp.file("first.csv"), out);
    // The first run has closed its pool; now the second run's body may go on.
    release("keep1");
    second.join();

    EXPECT_EQ(engine.results().success, 2);
    EXPECT_EQ(engine.results().failed, 0);
    EXPECT_EQ(test::read_file(out + "/K.png").size(), 200000u);
    EXPECT_THAT(ui.statuses,
                ElementsAre("进度：1/1 (100.0%)", "进度：1/2 (50.0%)", "进度：2/2 (100.0%)"));
    EXPECT_EQ(ui.calls.back(), "reset");
}

// Pictures of the workbook itself: each saved by its row's SKU with the extension of its kind,
// the bytes as placed in the workbook; a BMP converted to JPEG; the log says once where the
// images came from.
TEST_F(EngineTest, PicturesOfTheWorkbookAreSavedBySku) {
    const std::string fixtures = test::data_path("input/fixtures/");
    start();
    engine.download_task(fixtures + "xlsxwriter_pictures.xlsx", out);
    const auto lines = test::drain(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "表格中没有图片网址文字，图片取自工作簿中的图片");
    EXPECT_EQ(engine.results().success, 5);
    EXPECT_THAT(names_in(out), ::testing::IsSupersetOf(
                                   {"XP-1.png", "XP-2.jpg", "XP-3.gif", "XP-3.png", "XP-4.jpg"}));
    const std::string pics = fixtures + "pictures/";
    for (const auto& [saved, source] :
         std::vector<std::pair<std::string, std::string>>{{"XP-1.png", "red.png"},
                                                          {"XP-2.jpg", "green.jpg"},
                                                          {"XP-3.gif", "blue.gif"},
                                                          {"XP-3.png", "white.png"}}) {
        SCOPED_TRACE(saved);
        EXPECT_EQ(test::read_file(out + "/" + saved), test::read_file(pics + source));
    }
    // The converted picture, decoded by another program: the BMP's yellow (240, 200, 0).
    std::string point;
    ASSERT_EQ(test::run_command("vips getpoint " + out + "/XP-4.jpg 4 4", &point), 0);
    int r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(point.c_str(), "%d %d %d", &r, &g, &b), 3);
    EXPECT_NEAR(r, 240, 6);
    EXPECT_NEAR(g, 200, 6);
    EXPECT_NEAR(b, 0, 6);
}

// Pictures of a binary workbook (LibreOffice's conversion): saved by SKU byte for byte, one
// cut by the workbook's continuation records included; a bitmap, stored without its file
// header, converted as a downloaded BMP is. The fixture's first picture is made a 2x2 blue
// bitmap in place.
TEST_F(EngineTest, PicturesOfABinaryWorkbookAreSavedBySku) {
    const std::string fixtures = test::data_path("input/fixtures/");
    start();
    engine.download_task(fixtures + "libreoffice_tall_pictures.xls", out);
    EXPECT_EQ(engine.results().success, 4);
    EXPECT_EQ(test::read_file(out + "/TP-5.jpg"), test::read_file(fixtures + "pictures/noise.jpg"));
    EXPECT_EQ(test::read_file(out + "/TP-1.png").substr(0, 8), "\x89PNG\r\n\x1A\n");

    std::string book = test::read_file(fixtures + "libreoffice_pictures_openpyxl.xls");
    const std::string red = test::read_file(fixtures + "pictures/red.png");
    const std::size_t at = book.find(red);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(book.substr(at - 25, 4), std::string("\x00\x6E\x1E\xF0", 4));
    book.replace(at - 25, 4, std::string("\x80\x7A\x1F\xF0", 4));  // a bitmap record
    const std::string dib = std::string("\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0", 16) +
                            std::string(24, '\0') +
                            std::string("\xFF\0\0\xFF\0\0\0\0\xFF\0\0\xFF\0\0\0\0", 16);
    book.replace(at, dib.size(), dib);
    test::write_file(tmp.file("bitmap.xls"), book);
    const std::string bitmap_out = tmp.file("bitmap");
    engine.download_task(tmp.file("bitmap.xls"), bitmap_out);
    std::string point;
    ASSERT_EQ(test::run_command("vips getpoint " + bitmap_out + "/OP-1.jpg 1 1", &point), 0);
    int r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(point.c_str(), "%d %d %d", &r, &g, &b), 3);
    EXPECT_NEAR(r, 0, 6);
    EXPECT_NEAR(g, 0, 6);
    EXPECT_NEAR(b, 255, 6);
}

// xlsxwriter_pictures.xlsx changed by `python` (which has `src`, the zipfile of the fixture,
// `out`, the new one, and `parts`, a dict of each part's bytes to change) into `name`.
std::string changed_workbook(const test::TempDir& tmp, const std::string& name,
                             const std::string& python) {
    const std::string script = tmp.file(name + ".py");
    test::write_file(script,
                     "import sys, zipfile\n"
                     "src = zipfile.ZipFile(sys.argv[1])\n"
                     "parts = {i.filename: src.read(i) for i in src.infolist()}\n" +
                         python +
                         "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:\n"
                         "    for name, data in parts.items():\n"
                         "        out.writestr(name, data)\n");
    const std::string book = tmp.file(name);
    EXPECT_EQ(
        test::run_command(std::string(KESTROVA_PYTHON) + " " + script + " " +
                          test::data_path("input/fixtures/xlsxwriter_pictures.xlsx") + " " + book),
        0);
    return book;
}

// The second row's anchor shows the first row's picture.
const char* kSharedPicture =
    "rels = 'xl/drawings/_rels/drawing1.xml.rels'\n"
    "parts[rels] = parts[rels].replace(b'../media/image2.jpeg', b'../media/image1.png')\n";

// 18 pictures on the first row's cell (16 are kept, and the log says once, before the first
// item, how many were left out), and the third row's GIF made a signature and 16 MiB of zeros:
// refused as damaged as its bytes pass, that item alone failing.
TEST_F(EngineTest, PicturesPastTheCellsSixteenAndInflatedImagesAreLeftOut) {
    const std::string book = changed_workbook(
        tmp, "many.xlsx",
        "d = parts['xl/drawings/drawing1.xml']\n"
        "a = d[d.index(b'<xdr:twoCellAnchor'):d.index(b'</xdr:twoCellAnchor>') + 20]\n"
        "parts['xl/drawings/drawing1.xml'] = d.replace(a, a * 18, 1)\n"
        "parts['xl/media/image3.gif'] = b'GIF89a' + bytes(16 << 20)\n");
    start();
    engine.download_task(book, out);
    const auto lines = test::drain(log);
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "每个单元格最多取 16 张图片，已忽略 2 张"), 1);
    EXPECT_LT(at("每个单元格最多取 16 张图片，已忽略 2 张"), at("开始下载 20 个文件"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("图片提取失败 ") &&
                                       l.ends_with(": 图片数据已损坏");
                            }),
              1);
    EXPECT_EQ(engine.results().success, 19);
    EXPECT_EQ(engine.results().failed, 1);
    EXPECT_FALSE(std::filesystem::exists(out + "/XP-3.gif"));
}

// Every source of images (URL texts, links, pictures of the workbook) under every rerun mode:
// the same final names, and a rerun that skips or updates over a folder that a first run of any
// mode filled adds no file and changes no image.
TEST_F(EngineTest, EverySourceAndModeGivesTheSameNamesAndRerunsKeepThem) {
    const std::string lm = "?lm=1700000000";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/img/jpeg/a.jpg" + lm, "A"},
        {"/img/png/b.png" + lm, "B"},
        {"/img/webp/c" + lm, "C"},  // converted
        {"/img/jpeg/a2.jpg" + lm, "A"},
    };
    std::string csv = "url,sku\n";
    std::string page = "<table><tr><th>图片</th><th>货号</th></tr>";
    for (const auto& [path, sku] : rows) {
        csv += url(path) + "," + sku + "\n";
        page +=
            "<tr><td><a href='/p'><img src='" + url(path) + "'></a></td><td>" + sku + "</td></tr>";
    }
    test::write_file(tmp.file("urls.csv"), csv);
    test::write_file(tmp.file("links.xls"), page + "</table>");
    const std::string book = changed_workbook(tmp, "pictures.xlsx", kSharedPicture);
    const std::set<std::string> url_names{"A.jpg", "A_1.jpg", "B.png", "C.jpg"};
    struct Source {
        std::string table;
        std::set<std::string> names;
    };
    const Source sources[] = {
        {tmp.file("urls.csv"), url_names},
        {tmp.file("links.xls"), url_names},
        // XP-2 shows XP-1's picture; XP-4's BMP is converted.
        {book, {"XP-1.png", "XP-2.png", "XP-3.gif", "XP-3.png", "XP-4.jpg"}},
    };
    const ExistingFiles modes[] = {ExistingFiles::number, ExistingFiles::skip,
                                   ExistingFiles::update};
    // Each image file of `out` with its bytes and time.
    auto images = [&] {
        std::map<std::string, std::pair<std::string, std::int64_t>> found;
        for (const auto& name : names_in(out)) {
            if (name.ends_with(".zip"))
                continue;
            struct stat st {};
            EXPECT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
            found[name] = {test::read_file(out + "/" + name), st.st_mtim.tv_sec};
        }
        return found;
    };
    auto outcomes = [&] {
        std::set<Outcome> seen;
        for (const auto& record : engine.results().records)
            seen.insert(record.outcome);
        return seen;
    };
    for (const Source& source : sources) {
        for (const ExistingFiles first : modes) {
            SCOPED_TRACE(source.table + " first mode " + std::to_string(static_cast<int>(first)));
            fs::remove_all(out);
            engine.begin_run({.existing_files = first});
            engine.download_task(source.table, out);
            test::drain(log);
            EXPECT_EQ(outcomes(), std::set<Outcome>{Outcome::saved});
            const auto filled = images();
            std::set<std::string> names;
            for (const auto& [name, file] : filled)
                names.insert(name);
            EXPECT_EQ(names, source.names);
            if (source.table == book) {
                EXPECT_EQ(filled.at("XP-1.png").first, filled.at("XP-2.png").first);
            }
            for (const ExistingFiles again : {ExistingFiles::skip, ExistingFiles::update}) {
                SCOPED_TRACE("rerun " + std::to_string(static_cast<int>(again)));
                engine.begin_run({.existing_files = again});
                engine.download_task(source.table, out);
                test::drain(log);
                EXPECT_EQ(outcomes(),
                          std::set<Outcome>{again == ExistingFiles::skip ? Outcome::existing
                                                                         : Outcome::unchanged});
                EXPECT_EQ(images(), filled);
            }
        }
    }
}

// --update takes any regular file at an item's name as the item's: one it cannot ask the server
// about (dated before 1970, or empty) is fetched again and replaced in place, never moved to the
// next row's name.
TEST_F(EngineTest, UpdateReplacesAFileItCannotAskAboutInPlace) {
    struct Case {
        std::string id;
        std::string bytes;   // of the file found at Q.jpg
        std::int64_t mtime;  // its time
    };
    const Case cases[] = {
        {"before-1970", "an old image", -86400},
        {"empty", "", 1800000000},  // later than the server's time: it would be "unchanged"
    };
    const std::string lm = "?lm=1700000000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fs::remove_all(out);
        fs::create_directories(out);
        test::write_file(out + "/Q.jpg", c.bytes);
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (out + "/Q.jpg").c_str(), times, 0), 0);
        test::write_file(tmp.file("q.csv"), "url,sku\n" + url("/img/jpeg/q1.jpg" + lm) + ",Q\n" +
                                                url("/img/png/q2.jpg" + lm) + ",Q\n");
        engine.begin_run({.existing_files = ExistingFiles::update});
        engine.download_task(tmp.file("q.csv"), out);
        const auto lines = test::drain(log);
        EXPECT_THAT(lines, ::testing::IsSupersetOf({"成功: Q.jpg", "成功: Q_1.jpg"}));
        EXPECT_EQ(names_in(out), (std::set<std::string>{"Q.jpg", "Q_1.jpg", "images.zip"}));
        EXPECT_TRUE(test::read_file(out + "/Q.jpg").starts_with(kJpeg));
        EXPECT_TRUE(test::read_file(out + "/Q_1.jpg").starts_with(kPng));
        EXPECT_THAT(engine.results().downloaded_files,
                    ElementsAre(out + "/Q.jpg", out + "/Q_1.jpg"));
    }
}

}  // namespace
}  // namespace kestrova
