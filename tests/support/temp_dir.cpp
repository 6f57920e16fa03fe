/*
 * Gives tests a scratch folder and small helpers for files, folder listings and shell commands.
 * The folder is created under a unique name and removed, contents included, when its object is
 * destroyed. The waiting helper polls the folder listing until a matching partial file is large
 * enough. Reading and writing report failure by throwing, while running a command reports it as
 * -1.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrova::test {

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> out;
    if (!std::filesystem::exists(folder))
        return out;
    // Lists one level only, subfolders included, in sorted order.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

std::string wait_for_part_file(const std::string& folder, std::uintmax_t min_bytes) {
    for (int i = 0; i < 1000; ++i) {
        for (const std::string& name : names_in(folder)) {
            std::error_code ec;
            const std::string path = folder + "/" + name;
            // The file may vanish between listing and sizing. file_size then returns the largest
            // uintmax_t, which passes the size test, so ec has to be checked after it.
            if (name.starts_with(".kestrova-") && name.ends_with(".part") &&
                std::filesystem::file_size(path, ec) >= min_bytes && !ec)
                return path;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may have removed permissions; give them back so that removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder gets its permissions back before increment() tries to descend into it, so its
        // contents are reached too. Errors go to ec because a destructor must not throw.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int run_command(const std::string& cmd, std::string* out) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf{};
    std::string collected;
    std::size_t n = 0;
    // Reading to end of file before pclose keeps a command with much output from blocking on a
    // full pipe.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        collected.append(buf.data(), n);
    const int status = ::pclose(p);
    if (out)
        *out = collected;
    // A shell ended by a signal has no exit code and gives -1; "exit 3" gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string data_path(const std::string& relative) {
    return std::string(KESTROVA_TEST_DATA) + "/" + relative;
}

}  // namespace kestrova::test
