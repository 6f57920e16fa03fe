#include "input/xls_reader.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/file_ops.hpp"
#include "input/biff_reader.hpp"
#include "input/sheet_cells.hpp"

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

// libgsf checks a damaged compound file with GLib's assertions, which print to standard error
// ("ole_seek_block: assertion ... failed") before the read fails. The failure reaches the user
// as the workbook's cause; the assertion text would only be noise on the diagnostic log.
void quiet_libgsf_assertions() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(
                domain, levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                nullptr);
    });
}

bool has_stream(GsfInfile* ole, const char* name) {
    return GPtr<GsfInput>(gsf_infile_child_by_name(ole, name)) != nullptr;
}

// The whole content of a stream of the compound file.
Stream read_stream(GsfInput* input) {
    Stream stream;
    stream.size = static_cast<std::size_t>(gsf_input_size(input));
    stream.data = std::make_unique_for_overwrite<char[]>(stream.size);
    if (stream.size > 0 &&
        !gsf_input_read(input, stream.size, reinterpret_cast<guint8*>(stream.data.get())))
        throw std::runtime_error("文件已损坏（工作簿数据无法读取）");
    return stream;
}

}  // namespace

void read_xls(const std::string& path, RecordSink& sink) {
    quiet_libgsf_assertions();
    // libgsf reads the compound file as it needs it, so only the workbook stream is held whole.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        throw OsError(errno, path);
    const GPtr<GsfInput> input(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!input) {
        std::fclose(file);
        throw std::runtime_error("文件已损坏（无法按Excel 97-2003复合文档读取）");
    }
    GError* error = nullptr;
    const GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
    if (error)
        g_error_free(error);
    if (!ole)
        throw std::runtime_error("文件已损坏（无法按Excel 97-2003复合文档读取）");

    // A password-protected workbook package is kept in a compound file of its own.
    if (has_stream(ole.get(), "EncryptedPackage"))
        throw std::runtime_error("文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
    if (GPtr<GsfInput> workbook(gsf_infile_child_by_name(ole.get(), "Workbook")); workbook) {
        SharedStrings shared;
        SheetCells cells(shared);
        {
            const Stream stream = read_stream(workbook.get());
            workbook.reset();
            read_biff8(stream.view(), shared, cells);
        }
        cells.emit(sink);  // the stream is gone before the rows take their memory
        sink.end();
        return;
    }
    if (has_stream(ole.get(), "Book"))
        throw std::runtime_error(
            "这是Excel 95或更早版本的工作簿格式，无法读取；请在Excel中将其另存为.xlsx格式后再试");
    throw std::runtime_error("文件中没有工作簿数据（不是Excel工作簿）");
}

}  // namespace kestrova
