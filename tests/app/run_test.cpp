// The window with real runs: a loopback image server and real tables.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

#include "app_test_support.hpp"
#include "download/download_engine.hpp"

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

class Run : public AppTest {
  protected:
    LoopbackServer server;

    // Starts a run of `rows` into tmp/out; returns the output folder.
    std::string start(const std::vector<std::pair<std::string, std::string>>& rows,
                      const std::string& table_name = "t.csv") {
        const std::string table = tmp.file(table_name);
        write_table(table, rows);
        app->file_path->setText(QString::fromStdString(table));
        app->output_path->setText(QString::fromStdString(tmp.file("out")));
        app->start_download();
        return tmp.file("out");
    }

    // True once a slow body is being written in `folder` under its temporary name: more of it
    // than any small image of the run holds, so that an image before it is not taken for it.
    // The wait goes on handling events: the run waits for the window after each item.
    bool body_grows(const std::string& folder) {
        return wait_until([&] {
            for (const std::string& name : names_in(folder)) {
                std::error_code ec;
                if (name.starts_with(".kestrova-") && name.ends_with(".part") &&
                    fs::file_size(folder + "/" + name, ec) >= 8192 && !ec)
                    return true;
            }
            return false;
        });
    }
};

TEST_F(Run, DownloadsConvertsAndArchivesWithTheWindowFollowing) {
    const std::string table = tmp.file("表.csv");
    write_table(table, {{server.url("/img/a.png"), "a"},
                        {server.url("/img/b.jpg"), "b"},
                        {server.url("/img/c.gif"), "c"},
                        {server.url("/img/d.webp"), "d"},
                        {server.url("/text/e.jpg"), "e"}});
    // White space around both paths: the run gets them trimmed, the entries keep it.
    const QString file_text = " " + QString::fromStdString(table) + "\t";
    const QString out_text = "\u3000" + QString::fromStdString(tmp.file("new/out")) + " ";
    app->file_path->setText(file_text);
    app->output_path->setText(out_text);
    app->log("earlier line");

    expect_summary();
    app->start_download();
    EXPECT_TRUE(app->engine().is_downloading);
    EXPECT_FALSE(app->start_btn->isEnabled());
    EXPECT_TRUE(app->cancel_btn->isEnabled());
    EXPECT_EQ(app->status_label->text(), "正在准备下载...");

    const QString summary = finish_run();
    EXPECT_TRUE(
        QRegularExpression(R"(^完成！成功: 4, 失败: 1, 耗时: \d+秒$)").match(summary).hasMatch())
        << summary.toStdString();

    // Idle again; the bar and the pane keep what the run left.
    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_FALSE(app->cancel_btn->isEnabled());
    EXPECT_EQ(app->status_label->text(), "就绪");
    EXPECT_DOUBLE_EQ(app->progress_value(), 100);
    EXPECT_EQ(app->file_path->text(), file_text);
    EXPECT_EQ(app->output_path->text(), out_text);
    EXPECT_EQ(app->engine().results().success, 4);
    EXPECT_EQ(app->engine().results().failed, 1);

    const std::string out = tmp.file("new/out");
    const std::set<std::string> found = names_in(out);
    const std::vector<std::string> names(found.begin(), found.end());
    ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"a.png", "b.jpg", "c.gif", "d.jpg"}));
    const std::string zip = names[4];
    EXPECT_TRUE(QRegularExpression(R"(^images_\d{8}_\d{6}\.zip$)")
                    .match(QString::fromStdString(zip))
                    .hasMatch())
        << zip;
    std::string listing;
    ASSERT_EQ(run_command("unzip -Z1 '" + out + "/" + zip + "' | sort", &listing), 0);
    EXPECT_EQ(listing, "a.png\nb.jpg\nc.gif\nd.jpg\n");
    EXPECT_EQ(run_command("unzip -tq '" + out + "/" + zip + "' >/dev/null"), 0);

    ASSERT_TRUE(wait_until([&] { return pane().contains("耗时"); }));
    const QString text = pane();
    for (const char* line : {"earlier line", "开始下载 5 个文件", "成功: a.png", "成功: d.jpg",
                             "下载失败 e: 非图片文件类型", "完成！成功: 4, 失败: 1"})
        EXPECT_TRUE(text.contains(QString("] ") + line)) << line << "\n" << text.toStdString();
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] )").match(line).hasMatch())
            << line.toStdString();
}

TEST_F(Run, CancelEndsTheRunMarkedAndLeavesNoPartialFile) {
    const std::string out = start({{server.url("/img/a.png"), "a"},
                                   {server.url("/slow/s.jpg"), "s"},
                                   {server.url("/img/b.png"), "b"}});
    ASSERT_TRUE(body_grows(out));
    // A screen reader reads the status as it changes.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(app->status_label);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), "进度：1/3 (33.3%)");

    expect_summary();
    app->cancel_download();
    EXPECT_TRUE(app->engine().cancel_flag);
    EXPECT_EQ(app->status_label->text(), "正在取消...");
    EXPECT_EQ(status->text(QAccessible::Name), "正在取消...");
    EXPECT_FALSE(app->cancel_btn->isEnabled());
    EXPECT_FALSE(app->start_btn->isEnabled());
    EXPECT_TRUE(wait_until([&] { return pane().contains("] 正在取消下载...\n"); }));

    const QString summary = finish_run();
    EXPECT_TRUE(summary.endsWith(" (用户取消)")) << summary.toStdString();
    EXPECT_TRUE(summary.startsWith("完成！成功: 1, 失败: 1")) << summary.toStdString();
    EXPECT_TRUE(app->start_btn->isEnabled());
    // The finished image stays; the interrupted one is gone and no archive was made.
    EXPECT_EQ(names_in(out), std::set<std::string>{"a.png"});
    // The flag stays set until the next start.
    EXPECT_TRUE(app->engine().cancel_flag);
}

TEST_F(Run, SecondRunStartedAtOnceKeepsItsOwnState) {
    start({{server.url("/img/a.png"), "a"}});
    auto summary = answer_dialog(QMessageBox::Ok, "完成！");
    // The moment "开始下载" is enabled again, start the next run.
    ASSERT_TRUE(wait_until([&] { return summary->answered && app->start_btn->isEnabled(); }));
    write_table(tmp.file("t2.csv"), {{server.url("/slow/s.jpg"), "s"}});
    app->file_path->setText(QString::fromStdString(tmp.file("t2.csv")));
    app->start_download();

    EXPECT_TRUE(app->engine().is_downloading);
    EXPECT_EQ(app->engine().results().success, 0);
    EXPECT_EQ(app->engine().results().failed, 0);
    EXPECT_TRUE(app->engine().results().downloaded_files.empty());
    EXPECT_EQ(app->progress_value(), 0);
    // Whatever the first run still does after its reset must not undo the second's state.
    ASSERT_TRUE(body_grows(tmp.file("out")));
    QTest::qWait(300);
    EXPECT_TRUE(app->cancel_btn->isEnabled());
    EXPECT_FALSE(app->start_btn->isEnabled());
    EXPECT_NE(app->status_label->text(), "就绪");
    EXPECT_TRUE(pane().contains("成功: a.png"));
}

TEST_F(Run, CloseDeclinedDuringARunChangesNothing) {
    const std::string out = start({{server.url("/slow/s.jpg"), "s"}});
    ASSERT_TRUE(body_grows(out));
    auto no = answer_dialog(QMessageBox::No, "确定要");
    root->close();
    EXPECT_EQ(no->title, "确认");
    EXPECT_EQ(no->text, "当前有下载任务，确定要退出吗？");
    // No second question follows, the run goes on untouched.
    auto extra = answer_dialog(QMessageBox::No, "确定要");
    QTest::qWait(700);
    EXPECT_FALSE(extra->answered);
    ASSERT_FALSE(root.isNull());
    EXPECT_TRUE(app->engine().is_downloading);
    EXPECT_FALSE(app->engine().cancel_flag);
    EXPECT_TRUE(app->cancel_btn->isEnabled());
    EXPECT_FALSE(pane().contains("正在取消"));
}

TEST_F(Run, CloseConfirmedDuringARunCancelsAndDestroysTheWindowLater) {
    // Pieces seconds apart: the worker sees the cancel only with the next one, so the second
    // close below still meets the running download, however slowly this thread is scheduled.
    const std::string out = start({{server.url("/drip/s.jpg"), "s"}});
    ASSERT_TRUE(body_grows(out));

    testing::internal::CaptureStderr();
    auto first = answer_dialog(QMessageBox::Yes, "确定要");
    root->close();
    EXPECT_EQ(first->text, "当前有下载任务，确定要退出吗？");
    EXPECT_TRUE(app->engine().cancel_flag);
    ASSERT_FALSE(root.isNull());  // still there for 500 ms, and usable
    EXPECT_EQ(app->status_label->text(), "正在取消...");
    EXPECT_FALSE(app->cancel_btn->isEnabled());

    // A second request in the meantime asks by the state of that moment: the run still goes on.
    auto second = answer_dialog(QMessageBox::Yes, "确定要");
    root->close();
    EXPECT_EQ(second->text, "当前有下载任务，确定要退出吗？");

    EXPECT_TRUE(wait_until([&] { return root.isNull(); }, 5000));
    EXPECT_TRUE(app->window_destroyed());
    // The worker is not held by its tasks once the window is gone: the run ends by itself.
    EXPECT_TRUE(wait_until([&] { return !app->engine().is_downloading; }, 20000));
    const std::string err = testing::internal::GetCapturedStderr();
    int cancels = 0;
    for (std::size_t at = err.find("] 正在取消下载...\n"); at != std::string::npos;
         at = err.find("] 正在取消下载...\n", at + 1))
        ++cancels;
    EXPECT_EQ(cancels, 2) << err;
}
