// The window's controls and handlers on the offscreen platform, without a run.
#include <QAccessible>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/frame_pacer.hpp"
#include "app/qt_translations.hpp"
#include "app_test_support.hpp"
#include "common/log_channel.hpp"
#include "download/download_engine.hpp"
#include "download/run_ui.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// findChildren gives the groups in object order, which need not be the order on screen, so they
// are sorted by y(). That value is relative to the parent, so the order means something only for
// groups in the same parent. The button row is no group box and is left out: index 0 is the data
// file band, 4 the log.
QList<QGroupBox*> bands_top_down(QWidget* root) {
    QList<QGroupBox*> groups = root->findChildren<QGroupBox*>();
    std::sort(groups.begin(), groups.end(),
              [](QGroupBox* a, QGroupBox* b) { return a->y() < b->y(); });
    return groups;
}

// A widget without an accessible interface gives an empty name, so a caller that checks for a
// non-empty name fails on it as well.
QString accessible_name(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QString();
}

// One character from U+4E00 to U+9FFF is enough, so a caption that mixes Chinese with a Latin
// shortcut letter passes. An empty text does not.
bool has_chinese(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

}  // namespace

using Window = AppTest;

TEST_F(Window, StartsIdleWithItsBandsInOrder) {
    EXPECT_EQ(root->windowTitle(), "KestrovaV2.11");
    EXPECT_EQ(root->size(), QSize(800, 600));
    EXPECT_EQ(app->file_path->text(), "");
    EXPECT_EQ(app->output_path->text(), "downloaded_images");
    EXPECT_FALSE(app->compress_check->isChecked());
    EXPECT_EQ(app->compress_check->text(), "压缩图片大小 (50-80KB)");
    EXPECT_TRUE(app->start_btn->isEnabled());
    EXPECT_FALSE(app->cancel_btn->isEnabled());
    EXPECT_EQ(app->status_label->text(), "就绪");
    EXPECT_EQ(app->progress_value(), 0);
    EXPECT_FALSE(app->progress->isTextVisible());  // the status line says it exactly
    EXPECT_TRUE(app->log_text->isReadOnly());
    EXPECT_FALSE(app->engine().is_downloading);

    // Captions are compared in order of position, so a band laid out in the wrong place fails even
    // when all five exist.
    QStringList captions;
    for (QGroupBox* g : bands_top_down(root))
        captions << g->title();
    EXPECT_EQ(captions, QStringList({"1. 选择数据文件", "2. 选择保存目录", "3. 下载选项",
                                     "下载进度", "日志输出"}));

    // Every control can be found by name by a screen reader or an automation tool; a button
    // is found by the caption it shows, the two "浏览" by the field they serve as well.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // qobject_cast accepts subclasses too. Group boxes, plain containers and scroll bars match
        // none of these types and are not asked for a name.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) ||
            qobject_cast<QCheckBox*>(w) || qobject_cast<QProgressBar*>(w) ||
            qobject_cast<QLabel*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
            EXPECT_FALSE(accessible_name(w).isEmpty()) << w->metaObject()->className();
        }
    }
    QStringList browse_names;
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        // A prefix and not equality: a button whose caption is only "浏览" carries the longer name
        // "浏览数据文件", which still begins with what the user sees.
        EXPECT_TRUE(accessible_name(b).startsWith(b->text())) << accessible_name(b).toStdString();
        if (b->text() == "浏览")
            browse_names << accessible_name(b);
    }
    EXPECT_EQ(browse_names, QStringList({"浏览数据文件", "浏览保存目录"}));
    // The status is read out as it reads; its role is in the description.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(app->status_label);
    // Stops the test here, since the next lines go through this pointer.
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(QAccessible::Name), "就绪");
    EXPECT_EQ(status->text(QAccessible::Description), "状态");

    // The pane asks for 微软雅黑; the installed CJK font stands in for it.
    EXPECT_EQ(app->log_text->font().family(), "微软雅黑");
    EXPECT_EQ(app->log_text->font().pointSize(), 9);
    // font() repeats the family that was asked for, while QFontInfo gives the one the system
    // matched. This check therefore needs that font installed on the machine that runs the test.
    EXPECT_EQ(QFontInfo(app->log_text->font()).family(), "WenQuanYi Micro Hei");

    // Typing into the pane changes nothing.
    app->log_text->setFocus();
    QTest::keyClicks(app->log_text, "abc");
    EXPECT_EQ(pane(), "");
}

// Each answer is arranged before the call that opens its box. The boxes are judged together
// afterwards, from the title and button captions kept in the returned records.
TEST_F(Window, QtsOwnTextsAreInChinese) {
    // Every kind of message box the window opens.
    auto info = answer_dialog(QMessageBox::Ok);
    app->show_message(Dialog::info, "完成", "x");
    auto warning = answer_dialog(QMessageBox::Ok);
    app->show_message(Dialog::warning, "警告", "x");
    auto error = answer_dialog(QMessageBox::Ok);
    app->show_message(Dialog::error, "错误", "x");
    auto question = answer_dialog(QMessageBox::No);
    app->clear_log();
    for (const auto& seen : {info, warning, error, question}) {
        ASSERT_TRUE(seen->answered) << seen->title.toStdString();
        // Only the question from clear_log offers a choice, so it has two buttons; the three
        // messages have one each.
        EXPECT_EQ(seen->buttons.size(), seen == question ? 2 : 1);
        for (const QString& caption : seen->buttons)
            EXPECT_TRUE(has_chinese(caption)) << caption.toStdString();
    }

    // An entry's context menu.
    std::unique_ptr<QMenu> menu(app->file_path->createStandardContextMenu());
    int entries = 0;
    for (QAction* action : menu->actions()) {
        // A separator has no caption to translate and would fail the check below.
        if (action->isSeparator())
            continue;
        ++entries;
        EXPECT_TRUE(has_chinese(action->text())) << action->text().toStdString();
    }
    // Without a lower bound, an empty menu would pass the loop above unnoticed.
    EXPECT_GT(entries, 3);

    // The file chooser is Qt's own dialog, in Chinese too.
    QStringList captions;
    // The timer is set before choose_table_file() is called, because that call returns only when
    // the dialog is closed. The timer fires in the dialog's own event loop, collects the captions
    // and rejects the dialog.
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The button captions can be read only because the dialog is built from Qt widgets; a
        // native chooser would have no QPushButton children to find.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            captions << b->text();
        dialog->reject();
    });
    // A rejected dialog gives an empty path. Were the dialog not found by the timer, captions
    // would stay empty and the next assertion would fail.
    EXPECT_EQ(app->choose_table_file(), "");
    ASSERT_FALSE(captions.isEmpty());
    for (const QString& caption : captions)
        EXPECT_TRUE(has_chinese(caption)) << caption.toStdString();
}

TEST_F(Window, AMissingOrDamagedTranslationIsIgnored) {
    EXPECT_FALSE(load_qt_translations(QString::fromStdString(tmp.file("none"))));
    const std::string real = test::read_file(
        QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_zh_CN.qm");
    // Makes sure that a real translation was read, so that its first half below is a truly
    // truncated file and not a few stray bytes.
    ASSERT_GT(real.size(), 1000u);
    for (const std::string& damaged :
         {std::string("not a translation"), real.substr(0, real.size() / 2), std::string()}) {
        // The loader is given a folder, so the damaged bytes take the file name of the real
        // translation read above. Each pass overwrites the previous one: foreign text, half a
        // file, then an empty file.
        write_file(tmp.file("qtbase_zh_CN.qm"), damaged);
        EXPECT_FALSE(load_qt_translations(QString::fromStdString(tmp.str())));
    }
    // The window goes on as it was.
    auto seen = answer_dialog(QMessageBox::No);
    app->clear_log();
    EXPECT_TRUE(seen->answered);
}

TEST_F(Window, ResizingGivesWidthToEntriesAndHeightToTheLog) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
    const QList<QGroupBox*> before = bands_top_down(root);
    ASSERT_EQ(before.size(), 5);
    // The widgets in `before` are live and change with the window, so their old geometry is copied
    // here before the resize.
    QList<QRect> was;
    for (QGroupBox* g : before)
        was << g->geometry();
    auto* browse = before[0]->findChild<QPushButton*>();
    const int browse_width = browse->width();
    const int entry_width = app->file_path->width();

    root->resize(1000, 800);
    // The new layout arrives through events, so the test waits for it. The window grows from 600
    // to 800 in height, and the log band has to take all 200 of it.
    ASSERT_TRUE(wait_until([&] { return before[4]->height() == was[4].height() + 200; }, 5000));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(before[i]->x(), 10);
        // A margin of 10 on either side leaves 1000 - 20 = 980.
        EXPECT_EQ(before[i]->width(), 980);
        if (i < 4) {
            EXPECT_EQ(before[i]->height(), was[i].height()) << i;
        }
    }
    EXPECT_EQ(browse->width(), browse_width);
    // The window is 200 wider and the button beside the entry keeps its width, so the entry gets
    // the whole 200.
    EXPECT_EQ(app->file_path->width(), entry_width + 200);
    // The buttons stay centred.
    const QRect row = app->start_btn->parentWidget()->geometry();
    // QRect::center() works in whole pixels: a row from 10 to 989 is centred in 1000 but gives
    // 499, hence the tolerance of 1.
    EXPECT_LE(std::abs(row.center().x() - 500), 1);
    // Bands are 10 apart; the button row keeps 15 to the groups around it.
    EXPECT_EQ(before[1]->y() - before[0]->geometry().bottom() - 1, 10);
    EXPECT_EQ(row.y() - before[2]->geometry().bottom() - 1, 15);
    EXPECT_EQ(before[3]->y() - row.bottom() - 1, 15);
}

TEST_F(Window, RefusesToStartWithoutBothPaths) {
    const std::string table = tmp.file("t.csv");
    write_file(table, "url,sku\n");
    struct Case {
        QString file, output;
    };
    // Blank means more than empty: tabs, the ideographic space U+3000 and the paragraph separator
    // U+2029 count as well. The last case puts a NUL after the path of an existing file; code that
    // stopped reading at the NUL would find that file and start.
    const Case cases[] = {
        {"", "out"},
        {" \t\u3000", "out"},
        {QString::fromStdString(table), ""},
        {QString::fromStdString(table), " \u2029 "},
        {QString::fromStdString(tmp.file("missing.csv")), "out"},
        {QString::fromStdString(table) + QChar(0) + "x", "out"},
    };
    for (const Case& c : cases) {
        app->file_path->setText(c.file);
        app->output_path->setText(c.output);
        auto seen = answer_dialog(QMessageBox::Ok);
        app->start_download();
        EXPECT_TRUE(seen->answered);
        EXPECT_EQ(seen->title, "错误");
        EXPECT_EQ(seen->text, "请检查文件路径和输出目录");
        EXPECT_FALSE(app->engine().is_downloading);
        EXPECT_TRUE(app->start_btn->isEnabled());
        EXPECT_FALSE(app->cancel_btn->isEnabled());
        EXPECT_EQ(app->status_label->text(), "就绪");
        // A refusal leaves the entries exactly as they were typed, white space included.
        EXPECT_EQ(app->file_path->text(), c.file);
        EXPECT_EQ(app->output_path->text(), c.output);
    }
}

TEST_F(Window, WarnsWhileARunIsActive) {
    // The flag alone stands for a run. No worker is behind it to clear it, so the test sets it
    // back itself after the call.
    app->engine().is_downloading = true;
    app->file_path->setText(QString::fromStdString(tmp.str()));
    auto seen = answer_dialog(QMessageBox::Ok);
    app->start_download();
    app->engine().is_downloading = false;
    EXPECT_EQ(seen->title, "警告");
    EXPECT_EQ(seen->text, "当前有正在进行的下载任务");
    EXPECT_EQ(app->status_label->text(), "就绪");
}

// What a worker asks of the window is done, on the UI thread, by the time the call returns.
TEST_F(Window, TheBridgeCarriesAWorkersCallsOutBeforeItGoesOn) {
    // `step` is atomic because this thread polls it while the worker runs. `ticked` can be a plain
    // bool, as it is read only after join(); `bar` and `status` are written in the dialog's
    // callback.
    RunUi& bridge = app->run_ui();
    app->compress_check->setChecked(true);
    std::atomic<int> step{0};
    bool ticked = false;
    double bar = -1;
    QString status;
    std::thread worker([&] {
        ticked = bridge.compress_option();
        bridge.show_item_done(37.5, "进度：3/8 (37.5%)");
        // Read on the UI thread, in order after the item's task.
        bridge.show_error("错误", "读回");
        step = 1;
    });
    // Arranging the answer after the worker has started is early enough: its calls are carried out
    // on this thread, which handles no events before the wait below.
    auto seen = answer_dialog(QMessageBox::Ok, "读回", [&] {
        bar = app->progress_value();
        status = app->status_label->text();
    });
    // The wait has to come before join(). It handles the events that the worker's calls depend on,
    // and joining first would leave both threads waiting for each other.
    ASSERT_TRUE(wait_until([&] { return step == 1; }, 5000));
    worker.join();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(bar, 37.5);
    EXPECT_EQ(status, "进度：3/8 (37.5%)");
    EXPECT_EQ(seen->title, "错误");

    // Once the window is gone, a worker's calls return at once and touch nothing.
    auto yes = answer_dialog(QMessageBox::Yes, "退出");
    root->close();
    ASSERT_TRUE(app->window_destroyed());
    // This thread goes straight into join() and handles no events, so a call that still waited for
    // the window would hang here. compress_option() gives false although the box was ticked above.
    std::thread([&] {
        EXPECT_FALSE(bridge.compress_option());
        bridge.show_item_done(90, "进度：never");
        bridge.show_info("完成", "never");
    }).join();
}

TEST_F(Window, ChoosingATableSetsItsFolderAsOutput) {
    // Both choosers are replaced by functions that read `answer` by reference, so changing the
    // variable changes what the next browse gets, without a dialog.
    QString answer = "/data/lists/产品.xlsx";
    app->choose_table_file = [&] { return answer; };
    app->choose_output_folder = [&] { return answer; };

    app->output_path->setText("/elsewhere");
    app->browse_file();
    EXPECT_EQ(app->file_path->text(), "/data/lists/产品.xlsx");
    EXPECT_EQ(app->output_path->text(), "/data/lists");

    // A file directly under a drive gives "C:/", with its slash, and not "C:".
    answer = "C:/x.csv";
    app->browse_file();
    EXPECT_EQ(app->output_path->text(), "C:/");

    answer = "";  // cancelled
    app->browse_file();
    app->browse_output();
    EXPECT_EQ(app->file_path->text(), "C:/x.csv");
    EXPECT_EQ(app->output_path->text(), "C:/");

    // Choosing an output folder works one way only: the table's path stays as it is.
    answer = "/out/folder";
    app->browse_output();
    EXPECT_EQ(app->output_path->text(), "/out/folder");
    EXPECT_EQ(app->file_path->text(), "C:/x.csv");
}

TEST_F(Window, ShowsLinesOfBothThreadsInOrderAndFollowsTheEnd) {
    app->log("第一");
    // Joining at once fixes the order: the worker's line is logged after the first and before the
    // next. Its percent sign has to come out unchanged.
    std::thread([&] { app->log("from worker 100%"); }).join();
    // A message with a line break is one entry, so only its first line gets a time stamp.
    app->log("two\nlines");
    ASSERT_TRUE(wait_until([&] { return pane().contains("lines"); }));
    const QRegularExpression expected(
        R"(^\[\d\d:\d\d:\d\d\] 第一\n\[\d\d:\d\d:\d\d\] from worker 100%\n)"
        R"(\[\d\d:\d\d:\d\d\] two\nlines\n$)");
    EXPECT_TRUE(expected.match(pane()).hasMatch()) << pane().toStdString();

    // Enough lines to scroll, then the user scrolls up: a new line brings the end back.
    for (int i = 0; i < 200; ++i)
        app->log("line " + std::to_string(i));
    ASSERT_TRUE(wait_until([&] { return pane().contains("line 199"); }));
    QScrollBar* bar = app->log_text->verticalScrollBar();
    // If nothing could scroll, value and maximum would both be 0 and the comparisons below would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    app->log("last");
    ASSERT_TRUE(wait_until([&] { return pane().contains("last"); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

class ClearLog : public AppTest, public ::testing::WithParamInterface<bool> {};

// Runs once for each answer. "before" and "while asking" are already in the pane when the question
// is answered. Yes must leave only what is logged afterwards, No must lose nothing.
TEST_P(ClearLog, EmptiesPaneAndQueueOnlyWhenConfirmed) {
    const bool yes = GetParam();
    app->log("before");
    ASSERT_TRUE(wait_until([&] { return pane().contains("before"); }));

    auto seen = answer_dialog(yes ? QMessageBox::Yes : QMessageBox::No, "清空", [&] {
        // The drain goes on while the question is open.
        std::thread([&] { app->log("while asking"); }).join();
        EXPECT_TRUE(wait_until([&] { return pane().contains("while asking"); }));
        // No wait follows this line, so it can still be in the queue when the answer is given.
        // Emptying the pane alone would let it appear later.
        app->log("still queued");
    });
    app->clear_log();
    EXPECT_EQ(seen->title, "确认");
    EXPECT_EQ(seen->text, "确定要清空所有日志记录吗？");

    app->log("after");
    ASSERT_TRUE(wait_until([&] { return pane().contains("after"); }));
    if (yes) {
        // The pattern is anchored at both ends of the whole text, so any line left from before the
        // clearing makes it fail.
        EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] after\n$)").match(pane()).hasMatch())
            << pane().toStdString();
    } else {
        for (const char* line : {"before", "while asking", "still queued", "after"})
            EXPECT_TRUE(pane().contains(line)) << line;
    }
    EXPECT_TRUE(app->log_text->isReadOnly());
}

INSTANTIATE_TEST_SUITE_P(YesAndNo, ClearLog, ::testing::Bool());

TEST_F(Window, ClosingWhileIdleAsksAndClosesOnlyOnYes) {
    auto no = answer_dialog(QMessageBox::No);
    EXPECT_FALSE(root->close());
    EXPECT_EQ(no->text, "确定要退出程序吗？");
    EXPECT_EQ(no->title, "确认");
    // Gives a close that was merely put off time to happen before the window is checked.
    QTest::qWait(50);
    ASSERT_FALSE(root.isNull());
    EXPECT_TRUE(root->isVisible());
    EXPECT_FALSE(app->window_destroyed());

    auto yes = answer_dialog(QMessageBox::Yes);
    root->close();
    EXPECT_TRUE(yes->answered);
    // The window counts as destroyed as soon as close() returns, while `root` may turn null only
    // later, when events have been handled. Hence one plain check and one wait.
    EXPECT_TRUE(app->window_destroyed());
    EXPECT_TRUE(wait_until([&] { return root.isNull(); }, 5000));
    // Lines logged afterwards still reach the diagnostic log and touch no widget.
    app->log("after the window");
    // Time for anything the late line may have set off to run while the test can still notice it.
    QTest::qWait(150);
}

namespace {

// Counts the paints of a label and remembers the text each one drew.
class PaintCountingLabel final : public QLabel {
  public:
    using QLabel::QLabel;
    int paints = 0;
    QString painted;

  protected:
    // Keeps the text at the moment of drawing. Between setText() and the next paint, `painted`
    // still holds the older text, which is how the test tells a change made from a change shown.
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        painted = text();
        QLabel::paintEvent(e);
    }
};

}  // namespace

// Per-item changes come far faster than frames: they are drawn together, and the last one is
// never left undrawn.
TEST(FramePacer, DrawsABurstOfChangesOnceAndTheLastOneAlways) {
    QWidget window;
    window.resize(200, 50);
    auto* label = new PaintCountingLabel(QStringLiteral("start"), &window);
    label->resize(200, 50);
    new FramePacer(&window, std::chrono::milliseconds(200));
    window.show();
    // The first drawing has to be over before the count is taken, or it would be charged to the
    // burst.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(label->painted, QStringLiteral("start"));
    const int before = label->paints;

    // At most one drawing per frame begun, whatever the speed of this machine.
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 50; ++i) {
        label->setText(QString::number(i));
        // Delivers pending repaint requests after every change instead of letting them merge in
        // the event loop. Joining the 50 changes into few drawings is thus left to the pacer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    // Whole-number division gives one drawing plus one for each full 200 ms: a burst of 30 ms
    // allows 1, one of 450 ms allows 1 + 2 = 3.
    EXPECT_LE(label->paints - before, 1 + clock.elapsed() / 200);
    // No further change follows the 50th, so its drawing must come without a new setText() to
    // prompt it.
    QTRY_COMPARE_WITH_TIMEOUT(label->painted, QStringLiteral("50"), 2000);
    // The bound is one higher than before, for the drawing that catches up with the last change.
    EXPECT_LE(label->paints - before, 2 + clock.elapsed() / 200);
}
