#include "batch/batch_options.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "common/text.hpp"

namespace kestrova {

namespace {

constexpr const char* kGroup = "选项";

// The help's own words; CLI11's labels are English.
void use_chinese_labels(CLI::App& app) {
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "用法");
    formatter->label("OPTIONS", "选项");
    formatter->label("Positionals", "参数");
    formatter->label("REQUIRED", "");
    formatter->column_width(24);
    app.formatter(formatter);
}

// CLI11's own error texts are English; each kind the user can cause gets ours, with the
// argument it is about.
std::string chinese_message(const CLI::ParseError& e) {
    const std::string detail = e.what();
    const std::size_t colon = detail.find(':');
    if (dynamic_cast<const CLI::ExtrasError*>(&e))
        return "无法识别的参数:" + detail.substr(colon + 1);
    if (dynamic_cast<const CLI::RequiredError*>(&e))
        return "缺少数据文件路径";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // "--output: At Most 1 required but received 2": the option was given more than once;
        // every other mismatch is a value that is missing.
        if (detail.find(": At Most ") != std::string::npos)
            return "选项只能给出一次: " + detail.substr(0, colon);
        return "选项缺少值: " + detail.substr(0, colon);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e)) {
        // "Could not convert: --compress = abc"
        const std::size_t equals = detail.find(" = ");
        if (colon != std::string::npos && equals != std::string::npos && equals > colon)
            return "选项的值无效: " + detail.substr(colon + 2, equals - colon - 2) + "=" +
                   detail.substr(equals + 3);
        return "选项的值无效: " + detail;
    }
    return "命令行参数错误: " + detail;
}

}  // namespace

std::variant<BatchOptions, int> parse_batch_options(int argc, char** argv) {
    BatchOptions options;
    CLI::App app("从商品表格下载图片，以货号命名，可压缩并打包。", "kestrova-batch");
    use_chinese_labels(app);
    app.set_help_flag("-h,--help", "显示帮助并退出")->group(kGroup);
    app.set_version_flag("-V,--version", "kestrova-batch " KESTROVA_VERSION, "显示版本并退出")
        ->group(kGroup);
    // Type names in ASCII: CLI11 aligns the help by bytes, not by display width.
    app.add_option("TABLE", options.table, "数据文件 (.xlsx, .xls, .csv)，必填")
        ->required()
        ->type_name("");
    app.add_option("-o,--output", options.output, "保存目录 (默认: downloaded_images)")
        ->type_name("FOLDER")
        ->group(kGroup);
    app.add_flag("--compress", options.compress, "压缩图片大小 (50-80KB)")->group(kGroup);
    app.add_option("--failed", options.failed_file,
                   "把失败的项目写成可再次运行的表格 (没有失败时删除该文件)")
        ->type_name("FILE")
        ->group(kGroup);
    app.add_flag("--update", options.update,
                 "按表格行命名，已有的文件仅在服务器上更新过时重新下载，压缩包为 images.zip")
        ->group(kGroup);
    app.add_flag("--skip-existing", options.skip_existing,
                 "按表格行命名，跳过已有的文件 (不能与 --update 同时使用)")
        ->group(kGroup);
    app.add_option("-j,--jobs", options.jobs, "同时下载的项目数 (1-16，默认: 1，即逐个下载)")
        ->type_name("N")
        ->group(kGroup);
    app.add_option("--timeout", options.timeout, "多少秒收不到数据即判定下载失败 (默认: 15)")
        ->type_name("S")
        ->group(kGroup);
    app.add_flag("-q,--quiet", options.quiet, "只输出完成摘要")->group(kGroup);
    app.add_flag("-v,--verbose", options.verbose, "在标准错误输出完整的诊断日志")->group(kGroup);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::puts(e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        const std::string message = escape_controls(chinese_message(e)) + "\n";
        std::fputs(message.c_str(), stderr);
        return 2;
    }
    if (options.jobs < 1 || options.jobs > MAX_JOBS) {
        const std::string message =
            "选项的值无效: --jobs=" + std::to_string(options.jobs) + " (应为 1 到 16)\n";
        std::fputs(message.c_str(), stderr);
        return 2;
    }
    // Below a millisecond the time-out could never be met; beyond a day it means none.
    if (!(options.timeout >= 0.001 && options.timeout <= 86400)) {
        std::fputs("选项的值无效: --timeout (应为 0.001 到 86400 秒)\n", stderr);
        return 2;
    }
    if (options.update && options.skip_existing) {
        std::fputs("选项不能同时使用: --update, --skip-existing\n", stderr);
        return 2;
    }
    return options;
}

}  // namespace kestrova
