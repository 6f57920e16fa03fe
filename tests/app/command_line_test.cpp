// The window as the desktop starts it: `kestrova [FILE]`, help and version.
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.hpp"
#include "app/image_downloader_app.hpp"
#include "app/main_window.hpp"
#include "app_test_support.hpp"
#include "download/download_engine.hpp"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The arguments as main receives them.
std::variant<WindowArguments, int> parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_window_arguments(static_cast<int>(args.size()), argv.data());
}

// The working folder of a test; the previous one is back afterwards.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(before_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path before_;
};

// The main window as open_main_window leaves it, closed without questions at the end.
class OpenedWindow {
  public:
    explicit OpenedWindow(const WindowArguments& arguments)
        : app(open_main_window(arguments)), root(app->root) {}
    ~OpenedWindow() {
        delete root.data();
        delete app;
    }
    OpenedWindow(const OpenedWindow&) = delete;
    OpenedWindow& operator=(const OpenedWindow&) = delete;

    ImageDownloaderApp* app;
    QPointer<QWidget> root;
};

using CommandLine = TempDirTest;

TEST_F(CommandLine, ATableFillsBothFieldsAndNothingStarts) {
    std::filesystem::create_directories(tmp.path() / "春季 新品");
    write_table(tmp.file("春季 新品/商品.csv"), {{"http://127.0.0.1:1/a.jpg", "A"}});
    const WorkingFolder in(tmp.path());
    // Relative, as typed in a terminal; absolute, as the file manager gives it.
    const std::pair<std::string, std::string> cases[] = {
        {"春季 新品/商品.csv", tmp.file("春季 新品/商品.csv")},
        {tmp.file("春季 新品/商品.csv"), tmp.file("春季 新品/商品.csv")},
    };
    for (const auto& [given, absolute] : cases) {
        SCOPED_TRACE(given);
        const auto arguments = parse({"kestrova", given});
        ASSERT_TRUE(std::holds_alternative<WindowArguments>(arguments));
        const OpenedWindow window(std::get<WindowArguments>(arguments));
        EXPECT_EQ(window.app->file_path->text(), QString::fromStdString(absolute));
        EXPECT_EQ(window.app->output_path->text(), QString::fromStdString(tmp.file("春季 新品")));
        EXPECT_TRUE(window.root->isVisible());
        // Given time to start, nothing does: the run waits for "开始下载".
        QTest::qWait(300);
        EXPECT_FALSE(window.app->engine().is_downloading);
        EXPECT_TRUE(window.app->start_btn->isEnabled());
        EXPECT_EQ(window.app->status_label->text(), "就绪");
        EXPECT_EQ(window.app->log_text->toPlainText(), "");
    }
}

TEST_F(CommandLine, WithoutATableTheFieldsKeepTheirDefaults) {
    const auto arguments = parse({"kestrova"});
    ASSERT_TRUE(std::holds_alternative<WindowArguments>(arguments));
    const OpenedWindow window(std::get<WindowArguments>(arguments));
    EXPECT_EQ(window.app->file_path->text(), "");
    EXPECT_EQ(window.app->output_path->text(), "downloaded_images");
}

// The desktop entry's name is the window's application id and class, and the icon installed
// under that name in the icon theme is the window's: the task bar matches them up.
TEST_F(CommandLine, TheWindowCarriesTheDesktopEntrysNameAndIcon) {
    const std::filesystem::path apps = tmp.path() / "icons/hicolor/48x48/apps";
    std::filesystem::create_directories(apps);
    write_file(tmp.file("icons/hicolor/index.theme"),
               "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
               "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
    std::filesystem::copy_file(KESTROVA_ICON_PNG, apps / (KESTROVA_APP_ID ".png"));
    const QStringList search_paths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({QString::fromStdString(tmp.file("icons"))});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    const OpenedWindow window(WindowArguments{});
    EXPECT_EQ(QGuiApplication::desktopFileName(), KESTROVA_APP_ID);
    EXPECT_EQ(QCoreApplication::applicationName(), KESTROVA_APP_ID);
    const QIcon icon = window.root->windowIcon();
    EXPECT_EQ(icon.name(), KESTROVA_APP_ID);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    QIcon::setThemeSearchPaths(search_paths);
}

TEST_F(CommandLine, MistakesAreToldInChineseWithStatusTwo) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"kestrova", "a.xlsx", "b.xlsx"}, "无法识别的参数: b.xlsx\n"},
        {{"kestrova", "--bogus"}, "无法识别的参数: --bogus\n"},
    };
    for (const auto& [args, told] : cases) {
        SCOPED_TRACE(args.back());
        ::testing::internal::CaptureStderr();
        const auto arguments = parse(args);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), told);
        ASSERT_TRUE(std::holds_alternative<int>(arguments));
        EXPECT_EQ(std::get<int>(arguments), 2);
    }
}

// Help, version and mistakes are answered before Qt looks for a display, also with Qt's own
// options given: no display, no abort.
TEST(CommandLineProcess, AnsweredWithoutADisplay) {
    const std::string program =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " KESTROVA_EXE;
    const std::string version = "kestrova " KESTROVA_VERSION "\n";
    struct Case {
        std::string args;
        int status;
        std::string told;  // standard output, then standard error
    };
    const Case cases[] = {
        {"--version", 0, version},
        {"-V", 0, version},
        {"-platform xcb --version", 0, version},
        {"--style=fusion -reverse --version", 0, version},
        {"--bogus", 2, "无法识别的参数: --bogus\n"},
        {"-platform xcb a.xlsx b.xlsx", 2, "无法识别的参数: b.xlsx\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(run_command(program + " " + c.args + " 2>&1", &out), c.status);
        EXPECT_EQ(out, c.told);
    }
    std::string out;
    EXPECT_EQ(run_command(program + " --help", &out), 0);
    EXPECT_NE(out.find("用法: kestrova"), std::string::npos) << out;
    EXPECT_NE(out.find("-V,--version"), std::string::npos) << out;
    EXPECT_NE(out.find("FILE"), std::string::npos) << out;
}

}  // namespace
