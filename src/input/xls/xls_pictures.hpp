#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "input/workbook_pictures.hpp"
#include "input/xls/compound_file.hpp"
#include "input/xls/office_art.hpp"
#include "input/xls/record_run.hpp"

namespace kestrova {

// The pictures of a binary workbook, read from the file as each is saved. Opening indexes the
// workbook's picture store (where each picture lies, never its bytes), so that a workbook of
// any number of pictures costs a few words per picture until one is read.
class XlsPictures final : public WorkbookPictures {
  public:
    // Throws std::exception with the cause's text when the file is no readable workbook.
    explicit XlsPictures(const std::string& path);

    // Streams the picture that `ref` (an item's URL, from xls_picture_ref) names in pieces to
    // `piece`: JPEG and PNG as stored; a bitmap as a BMP file (the store keeps it without the
    // file header, which is put before it). Safe to call from several threads. Throws
    // std::runtime_error with the cause: no such picture, too large, damaged.
    void read(const std::string& ref,
              const std::function<void(std::string_view)>& piece) const override;

  private:
    void read_run(std::uint64_t at, char* out, std::size_t n) const;

    WorkbookStream stream_;
    RecordRun group_;
    std::vector<Blip> store_;
    mutable std::mutex mutex_;  // the stream reads from one position
};

}  // namespace kestrova
