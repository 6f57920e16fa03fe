#include "input/xls/xls_reader.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "common/file_ops.hpp"
#include "input/sheet/sheet_cells.hpp"
#include "input/xls/biff_reader.hpp"

namespace kestrova {

namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

struct Stream {
    std::unique_ptr<char[]> data;  // not zero-filled: every byte is read into it
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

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
GPtr<GsfInput> open_listed_stream(GsfInfile* ole, const char* name) {
    GPtr<GsfInput> stream(gsf_infile_child_by_name(ole, name));
    if (!stream)
        throw std::runtime_error(kUnreadableStream);
    return stream;
}

// The whole content of a stream of the compound file.
Stream read_stream(GsfInput* input) {
    Stream stream;
    stream.size = static_cast<std::size_t>(gsf_input_size(input));
    stream.data = std::make_unique_for_overwrite<char[]>(stream.size);
    if (stream.size > 0 &&
        !gsf_input_read(input, stream.size, reinterpret_cast<guint8*>(stream.data.get())))
        throw std::runtime_error(kUnreadableStream);
    return stream;
}

}  // namespace

void read_xls(const std::string& path, TableRows& sink) {
    quiet_libgsf_assertions();
    // libgsf reads the compound file as it needs it, so only the workbook stream is held whole.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        throw OsError(errno, path);
    const GPtr<GsfInput> input(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!input) {
        std::fclose(file);
        throw std::runtime_error(kNotCompoundFile);
    }
    GError* error = nullptr;
    const GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
    if (error)
        g_error_free(error);
    if (!ole)
        throw std::runtime_error(kNotCompoundFile);

    // A password-protected workbook package is kept in a compound file of its own.
    if (lists_stream(ole.get(), "EncryptedPackage"))
        throw std::runtime_error("文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
    if (lists_stream(ole.get(), "Workbook")) {
        GPtr<GsfInput> workbook = open_listed_stream(ole.get(), "Workbook");
        SharedStrings shared;
        SheetCells cells(shared);
        {
            const Stream stream = read_stream(workbook.get());
            workbook.reset();
            read_biff8(stream.view(), shared, cells, sink.wants_links());
        }
        cells.emit(sink);  // the stream is gone before the rows take their memory
        sink.end();
        return;
    }
    if (lists_stream(ole.get(), "Book")) {
        open_listed_stream(ole.get(), "Book");  // a damaged file is told as damaged
        throw std::runtime_error(
            "这是Excel 95或更早版本的工作簿格式，无法读取；请在Excel中将其另存为.xlsx格式后再试");
    }
    throw std::runtime_error("文件中没有工作簿数据（不是Excel工作簿）");
}

}  // namespace kestrova
