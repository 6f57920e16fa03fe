#include "input/xls/compound_file.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "common/file_ops.hpp"

namespace kestrova {

void GObjectUnref::operator()(void* object) const {
    g_object_unref(object);
}

namespace {

GsfInput* as_input(const GObjectPtr& p) {
    return static_cast<GsfInput*>(p.get());
}
GsfInfile* as_infile(const GObjectPtr& p) {
    return static_cast<GsfInfile*>(p.get());
}

constexpr std::string_view kChildWarning = "Unable to get child[";
constexpr const char* kUnreadableStream = "文件已损坏（工作簿数据无法读取）";
constexpr const char* kNotCompoundFile = "文件已损坏（无法按Excel 97-2003复合文档读取）";

// libgsf checks a damaged compound file with GLib's assertions, which print to standard error
// ("ole_seek_block: assertion ... failed") before the read fails, and it warns when a stream
// listed in the directory cannot be opened; that warning carries no domain of its own. The
// failure reaches the user as the workbook's cause; the library's text would only be noise on
// the diagnostic log. Messages without a domain may come from any library on any thread, so
// the handler for them drops only that one warning and passes every other message on as
// before. GLib guards its handler table itself, and the handlers keep no state.
void quiet_libgsf_assertions() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(
                domain, levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                nullptr);
        g_log_set_handler(
            nullptr, G_LOG_LEVEL_WARNING,
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
                if (!message || !std::string_view(message).starts_with(kChildWarning))
                    g_log_default_handler(domain, level, message, data);
            },
            nullptr);
    });
}

// Whether the compound file's directory lists a stream, without opening it.
bool lists_stream(GsfInfile* ole, std::string_view name) {
    for (int i = 0, n = gsf_infile_num_children(ole); i < n; ++i) {
        const char* child = gsf_infile_name_by_index(ole, i);
        if (child && child == name)
            return true;
    }
    return false;
}

// A listed stream, opened; a damaged file lists streams that cannot be.
GObjectPtr open_listed_stream(GsfInfile* ole, const char* name) {
    GObjectPtr stream(gsf_infile_child_by_name(ole, name));
    if (!stream)
        throw std::runtime_error(kUnreadableStream);
    return stream;
}

}  // namespace

WorkbookStream::WorkbookStream(const std::string& path) {
    quiet_libgsf_assertions();
    // libgsf reads the compound file as it needs it.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        throw OsError(errno, path);
    file_.reset(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!file_) {
        std::fclose(file);
        throw std::runtime_error(kNotCompoundFile);
    }
    GError* error = nullptr;
    ole_.reset(gsf_infile_msole_new(as_input(file_), &error));
    if (error)
        g_error_free(error);
    if (!ole_)
        throw std::runtime_error(kNotCompoundFile);

    // A password-protected workbook package is kept in a compound file of its own.
    if (lists_stream(as_infile(ole_), "EncryptedPackage"))
        throw std::runtime_error("文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
    if (lists_stream(as_infile(ole_), "Workbook")) {
        stream_ = open_listed_stream(as_infile(ole_), "Workbook");
        size_ = static_cast<std::uint64_t>(gsf_input_size(as_input(stream_)));
        return;
    }
    if (lists_stream(as_infile(ole_), "Book")) {
        open_listed_stream(as_infile(ole_), "Book");  // a damaged file is told as damaged
        throw std::runtime_error(
            "这是Excel 95或更早版本的工作簿格式，无法读取；请在Excel中将其另存为.xlsx格式后再试");
    }
    throw std::runtime_error("文件中没有工作簿数据（不是Excel工作簿）");
}

void WorkbookStream::read(std::uint64_t at, char* out, std::size_t n) const {
    if (n == 0)
        return;
    if (at > size_ || n > size_ - at ||
        gsf_input_seek(as_input(stream_), static_cast<gsf_off_t>(at), G_SEEK_SET) ||
        !gsf_input_read(as_input(stream_), n, reinterpret_cast<guint8*>(out)))
        throw std::runtime_error(kUnreadableStream);
}

}  // namespace kestrova
