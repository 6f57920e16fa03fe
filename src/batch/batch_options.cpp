#include "batch/batch_options.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/text.hpp"

namespace kestrova {

namespace {

constexpr const char* kGroup = "选项";
// Far beyond any picture a shop shows, and far below what would overflow.
constexpr int kMaxSide = 100000;

// The columns `text` takes on a terminal: CJK and full-width characters take two.
std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Every three-byte sequence from U+2E80 on (E2 BA 80) is wide in the help's texts.
        const bool wide =
            len == 4 ||
            (len == 3 && (lead > 0xE2 || (i + 1 < text.size() &&
                                          static_cast<unsigned char>(text[i + 1]) >= 0xBA)));
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

// CLI11 pads the option column by bytes; a Chinese argument name would push its description
// out of line. This pads by the columns the name takes on screen.
class ChineseFormatter : public CLI::Formatter {
  public:
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        const std::string name =
            "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        const std::string desc = make_option_desc(opt);
        const std::size_t width = display_width(name);
        std::string out = name;
        if (width >= column_width_)
            out += "\n" + std::string(column_width_, ' ');
        else
            out += std::string(column_width_ - width, ' ');
        return out + desc + "\n";
    }
};

// The help's own words; CLI11's labels are English.
void use_chinese_labels(CLI::App& app) {
    auto formatter = std::make_shared<ChineseFormatter>();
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

// What is wrong with options that each parsed on their own; none when they fit together.
std::optional<std::string> option_problem(const BatchOptions& options, bool max_side_given) {
    if (options.jobs < 1 || options.jobs > MAX_JOBS)
        return "选项的值无效: --jobs=" + std::to_string(options.jobs) + " (应为 1 到 " +
               std::to_string(MAX_JOBS) + ")";
    // Below a millisecond the time-out could never be met; beyond a day it means none.
    if (!(options.timeout >= 0.001 && options.timeout <= 86400))
        return "选项的值无效: --timeout (应为 0.001 到 86400 秒)";
    if (options.update && options.skip_existing)
        return "选项不能同时使用: --update, --skip-existing";
    if (max_side_given && !options.compress)
        return "--max-side 只能与 --compress 一起使用";
    if (max_side_given && (options.max_side < 1 || options.max_side > kMaxSide))
        return "--max-side 应为 1 到 " + std::to_string(kMaxSide) +
               " 之间的像素数: " + std::to_string(options.max_side);
    for (const auto& [name, value] : {std::pair{"--url-column", &options.url_column},
                                      std::pair{"--sku-column", &options.sku_column}}) {
        if (*value && trim(**value).empty())
            return std::string("选项的值为空: ") + name;
    }
    if (options.url_column && options.sku_column &&
        trim(*options.url_column) == trim(*options.sku_column))
        return "--url-column 和 --sku-column 不能是同一列: " +
               std::string(trim(*options.url_column));
    if (options.report && options.failed_file &&
        trim(*options.report) == trim(*options.failed_file))
        return "--report 和 --failed 不能是同一个文件: " + *options.report;
    return std::nullopt;
}

}  // namespace

std::variant<BatchOptions, int> parse_batch_options(int argc, char** argv) {
    BatchOptions options;
    CLI::App app("从商品表格下载图片，以货号命名，可压缩并打包。", "kestrova-batch");
    use_chinese_labels(app);
    app.set_help_flag("-h,--help", "显示帮助并退出")->group(kGroup);
    app.set_version_flag("-V,--version", "kestrova-batch " KESTROVA_VERSION, "显示版本并退出")
        ->group(kGroup);
    app.add_option("表格文件", options.table, "数据文件 (.xlsx, .xls, .csv)，必填")
        ->required()
        ->type_name("");
    app.add_option("-o,--output", options.output, "保存目录 (默认: downloaded_images)")
        ->type_name("输出目录")
        ->group(kGroup);
    app.add_flag("--compress", options.compress, "压缩图片大小 (50-80KB)，像素尺寸不变")
        ->group(kGroup);
    const CLI::Option* max_side =
        app.add_option("--max-side", options.max_side,
                       "与 --compress 同用: 先把长边超过此值的图片缩小到此值 (像素)")
            ->type_name("像素")
            ->group(kGroup);
    app.add_option("--url-column", options.url_column,
                   "图片网址所在的列: 第一行的标题文字、列字母 (A-J) 或列号 (1-10)")
        ->type_name("列")
        ->group(kGroup);
    app.add_option("--sku-column", options.sku_column, "货号所在的列，写法同 --url-column")
        ->type_name("列")
        ->group(kGroup);
    app.add_option("--failed", options.failed_file,
                   "把失败的条目写成可再次运行的表格 (没有失败时删除该文件)")
        ->type_name("文件")
        ->group(kGroup);
    app.add_option("--report", options.report, "把每一行的结果写成报告 (CSV，带 BOM)")
        ->type_name("文件")
        ->group(kGroup);
    app.add_flag("--update", options.update,
                 "按表格行命名，已有的文件仅在服务器上更新过时重新下载，压缩包为 images.zip")
        ->group(kGroup);
    app.add_flag("--skip-existing", options.skip_existing,
                 "按表格行命名，跳过已有的文件 (不能与 --update 同时使用)")
        ->group(kGroup);
    app.add_option("-j,--jobs", options.jobs, "同时下载的项目数 (1-16，默认: 1，即逐个下载)")
        ->type_name("数量")
        ->group(kGroup);
    app.add_option("--timeout", options.timeout, "多少秒收不到数据即判定下载失败 (默认: 15)")
        ->type_name("秒数")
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
    if (const auto problem = option_problem(options, max_side->count() > 0)) {
        const std::string message = escape_controls(*problem) + "\n";
        std::fputs(message.c_str(), stderr);
        return 2;
    }
    return options;
}

}  // namespace kestrova
