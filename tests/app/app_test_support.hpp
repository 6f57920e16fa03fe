#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>

#include "app/image_downloader_app.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {

// What a message box showed when a DialogAnswer answered it.
struct SeenDialog {
    bool answered = false;
    QString title;
    QString text;
    QStringList buttons;  // their texts
};

// Answers the next modal message box whose text contains `text_part` (any box when empty)
// with `button`. Arm it before the call that opens the box. `before`, when given, runs while
// the box is open, just before the answer.
std::shared_ptr<SeenDialog> answer_dialog(QMessageBox::StandardButton button,
                                          const QString& text_part = {},
                                          std::function<void()> before = {});

// Waits, running the event loop, until `done` holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000);

// The real window on the offscreen platform, with a temp folder.
class AppTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The pane's text.
    QString pane() const;
    // Answers the run's summary dialog when it comes. Arm it before anything that may run
    // the event loop until the run ends: an unanswered dialog would hold that loop.
    void expect_summary();
    // Waits until the run has ended and is reset; returns the summary text.
    QString finish_run();

    QPointer<QWidget> root;
    ImageDownloaderApp* app = nullptr;

  private:
    std::shared_ptr<SeenDialog> summary_;
};

// tests/app/image_server.py in a child process.
class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const;

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

// A CSV table with a header "url,sku" and the given rows.
void write_table(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace kestrova::test
