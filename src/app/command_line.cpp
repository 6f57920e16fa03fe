#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/text.hpp"

namespace kestrova {

namespace {

// The window's arguments, the same in both passes; `file` receives FILE.
struct Parser {
    explicit Parser(std::string& file)
        : app("打开窗口，从商品表格下载图片，以货号命名保存。", "kestrova") {
        auto formatter = std::make_shared<CLI::Formatter>();
        formatter->label("Usage", "用法");
        formatter->label("OPTIONS", "选项");
        formatter->label("Positionals", "参数");
        formatter->column_width(24);
        app.formatter(formatter);
        app.set_help_flag("-h,--help", "显示帮助并退出")->group("选项");
        app.set_version_flag("-V,--version", "kestrova " KESTROVA_VERSION, "显示版本并退出")
            ->group("选项");
        app.add_option("FILE", file,
                       "数据文件 (.xlsx, .xls, .csv)；保存目录设为它所在的目录，不会自动开始下载")
            ->type_name("");
    }
    CLI::App app;
};

// Qt's own options, which QApplication takes out of argv: those followed by a value, those
// alone, and those written with their value as "-style=NAME". Qt accepts one dash or two.
constexpr std::string_view qt_options_with_value[] = {"-platform",
                                                      "-platformpluginpath",
                                                      "-platformtheme",
                                                      "-plugin",
                                                      "-qwindowgeometry",
                                                      "-qwindowicon",
                                                      "-qwindowtitle",
                                                      "-session",
                                                      "-display",
                                                      "-geometry",
                                                      "-title",
                                                      "-icon",
                                                      "-name",
                                                      "-visual",
                                                      "-style",
                                                      "-stylesheet"};
constexpr std::string_view qt_flags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                         "-testability"};
constexpr std::string_view qt_assigned[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// argv without Qt's own options, so that the window's are checked before Qt needs a display.
std::vector<char*> without_qt_options(int argc, char** argv) {
    std::vector<char*> kept(argv, argv + std::min(argc, 1));
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--"))
            arg.remove_prefix(1);
        const auto begins = [&](std::string_view prefix) { return arg.starts_with(prefix); };
        if (std::ranges::find(qt_options_with_value, arg) != std::end(qt_options_with_value))
            ++i;  // and its value
        else if (std::ranges::find(qt_flags, arg) == std::end(qt_flags) &&
                 !std::ranges::any_of(qt_assigned, begins))
            kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    return kept;
}

// Tells a mistake on standard error; the exit status of one.
int tell_mistake(const CLI::ParseError& e) {
    // What is left is an argument too many or an option that neither Qt nor the window knows.
    const std::string detail = e.what();
    const std::string message =
        escape_controls(dynamic_cast<const CLI::ExtrasError*>(&e)
                            ? "无法识别的参数:" + detail.substr(detail.find(':') + 1)
                            : "命令行参数错误: " + detail) +
        "\n";
    std::fputs(message.c_str(), stderr);
    return 2;
}

}  // namespace

std::optional<int> check_before_display(int argc, char** argv) {
    std::vector<char*> args = without_qt_options(argc, argv);
    std::string file;
    Parser parser(file);
    try {
        parser.app.parse(static_cast<int>(args.size()) - 1, args.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(parser.app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::puts(e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        return tell_mistake(e);
    }
    return std::nullopt;
}

std::variant<WindowArguments, int> parse_window_arguments(int argc, char** argv) {
    std::string file;
    Parser parser(file);
    try {
        parser.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return tell_mistake(e);
    }
    WindowArguments arguments;
    if (!file.empty()) {
        // The working folder is the caller's now, not when the user presses "开始下载".
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(file, error);
        arguments.table_file = error ? file : absolute.string();
    }
    return arguments;
}

}  // namespace kestrova
