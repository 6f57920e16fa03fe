/*
 * Runs the real window under a test, answers its message boxes without a user and serves it images
 * from a child process on the loopback address. A modal box blocks its caller in a nested event
 * loop, so an answer is a timer armed beforehand that fires inside that loop. The fixture arms one
 * for the summary, waits until the run is idle and takes the text from the shared SeenDialog.
 * Timers that found no box stay in a list that TearDown empties.
 */
#include "app_test_support.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "app/qt_translations.hpp"
#include "download/download_engine.hpp"

extern char** environ;

namespace kestrova::test {

namespace {

// One QApplication for the whole test program, on the offscreen platform unless told otherwise.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
        load_qt_translations();
    }

  private:
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are members
    // rather than locals of SetUp.
    int argc_ = 1;
    char name_[16] = "kestrova-test";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

// Registered during static initialization, before the tests run; googletest takes ownership of the
// environment.
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Answers not used by the end of a test must not answer the next test's dialogs.
std::vector<QPointer<QTimer>>& pending_answers() {
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

void drop_pending_answers() {
    // A timer that has answered deletes itself, which turns its QPointer null, and deleting null
    // does nothing.
    for (const QPointer<QTimer>& t : pending_answers())
        delete t.data();
    pending_answers().clear();
}

}  // namespace

std::shared_ptr<SeenDialog> answer_dialog(QMessageBox::StandardButton button,
                                          const QString& text_part, std::function<void()> before) {
    auto seen = std::make_shared<SeenDialog>();
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->text().contains(text_part) || !box->button(button))
            return;
        // Stopped before `before` runs: if that runs the event loop, the timer would fire again on
        // the same box.
        timer->stop();
        timer->deleteLater();
        // `before` may itself get the box destroyed; then nothing is clicked and `answered` stays
        // false.
        QPointer<QMessageBox> guard = box;
        if (before)
            before();
        if (!guard)
            return;
        seen->title = box->windowTitle();
        seen->text = box->text();
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        seen->answered = true;
        box->button(button)->click();
    });
    timer->start();
    pending_answers().emplace_back(timer);
    return seen;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    return QTest::qWaitFor(done, timeout_ms);
}

void AppTest::SetUp() {
    root = new QWidget;
    app = new ImageDownloaderApp(root);
    root->show();
}

void AppTest::TearDown() {
    // A run left going by the test is ended first, so that the window is not deleted under it.
    // Without a root there are no buttons to wait for.
    if (app && app->engine().is_downloading) {
        if (root && app->cancel_btn->isEnabled())
            app->cancel_download();
        if (root)
            finish_run();
    }
    drop_pending_answers();
    delete app;
    delete root.data();
}

QString AppTest::pane() const {
    return app->log_text->toPlainText();
}

void AppTest::expect_summary() {
    summary_ = answer_dialog(QMessageBox::Ok, "完成！");
}

QString AppTest::finish_run() {
    if (!summary_)
        expect_summary();
    // Moving the pointer out leaves summary_ empty, so a second run in the same test arms a fresh
    // answer.
    auto summary = std::move(summary_);
    // Idle once the worker's final reset has reached the buttons.
    EXPECT_TRUE(wait_until(
        [&] { return !app->engine().is_downloading && app->start_btn->isEnabled(); }, 60000));
    EXPECT_TRUE(wait_until([&] { return summary->answered; }, 5000));
    return summary->text;
}

LoopbackServer::LoopbackServer() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors made by dup2 lose the close-on-exec flag, so the child keeps just its standard
    // input and output; the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = data_path("app/image_server.py");
    char* argv[] = {const_cast<char*>(KESTROVA_PYTHON), const_cast<char*>(script.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, KESTROVA_PYTHON, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0)
        throw std::runtime_error("cannot start the image server");
    std::string line;
    char c = 0;
    // The server's first output line is its port. If the child exits early, read returns 0, the
    // line stays empty and atoi gives 0, which is rejected below.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
        throw std::runtime_error("the image server did not start");
}

LoopbackServer::~LoopbackServer() {
    ::close(stdin_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void write_table(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
    std::ofstream out(path, std::ios::binary);
    out << "url,sku\n";
    // Values are written unquoted, so they must hold no comma or line break.
    for (const auto& [url, sku] : rows)
        out << url << ',' << sku << '\n';
}

}  // namespace kestrova::test
