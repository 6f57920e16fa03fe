#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace kestrova::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Test fixture with a temp folder per test.
class TempDirTest : public ::testing::Test {
  protected:
    TempDir tmp;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Runs a shell command; returns its exit status and fills `out` with its standard output.
int run_command(const std::string& cmd, std::string* out = nullptr);

// The names in a folder (none when it does not exist).
std::set<std::string> names_in(const std::string& folder);

// The temporary file a run is writing in `folder` (".kestrova-XXXXXX.part") once it holds at
// least `min_bytes`; "" when none does within 10 s.
std::string wait_for_part_file(const std::string& folder, std::uintmax_t min_bytes = 8192);

// Path of a committed fixture under tests/.
std::string data_path(const std::string& relative);

}  // namespace kestrova::test
