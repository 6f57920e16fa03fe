#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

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
        app.set_version_flag("--version", "kestrova " KESTROVA_VERSION, "显示版本并退出")
            ->group("选项");
        app.add_option("FILE", file,
                       "数据文件 (.xlsx, .xls, .csv)；保存目录设为它所在的目录，不会自动开始下载")
            ->type_name("");
    }
    CLI::App app;
};

}  // namespace

std::optional<int> answer_help_or_version(int argc, char** argv) {
    std::string file;
    Parser parser(file);
    parser.app.allow_extras();
    try {
        parser.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(parser.app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::puts(e.what());
        return 0;
    } catch (const CLI::ParseError&) {
        // Told once Qt has taken out its own options.
    }
    return std::nullopt;
}

std::variant<WindowArguments, int> parse_window_arguments(int argc, char** argv) {
    std::string file;
    Parser parser(file);
    try {
        parser.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version were answered before; what is left is an argument too many or an
        // option that neither Qt nor the window knows.
        const std::string detail = e.what();
        const std::string message =
            escape_controls(dynamic_cast<const CLI::ExtrasError*>(&e)
                                ? "无法识别的参数:" + detail.substr(detail.find(':') + 1)
                                : "命令行参数错误: " + detail) +
            "\n";
        std::fputs(message.c_str(), stderr);
        return 2;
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
