#include "input/xls_reader.hpp"

#include <stdexcept>
#include <string_view>

#include "common/file_ops.hpp"

namespace kestrova {

void read_xls(const std::string& path, RecordSink& /*sink*/) {
    const std::string data = read_whole_file(path);
    // The stream name of an encrypted package, as UTF-16LE in the compound file's directory.
    std::string needle;
    for (char ch : std::string_view("EncryptedPackage")) {
        needle += ch;
        needle += '\0';
    }
    if (data.find(needle) != std::string::npos)
        throw std::runtime_error("文件设有打开密码，无法读取；请在Excel中取消密码后重新保存再试");
    throw std::runtime_error(
        "这是旧版二进制Excel格式（.xls，Excel "
        "97-2003），无法读取；请在Excel中将其另存为.xlsx格式后再试");
}

}  // namespace kestrova
