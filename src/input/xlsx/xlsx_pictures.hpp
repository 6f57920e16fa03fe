#pragma once

#include <string>

#include "input/workbook_pictures.hpp"
#include "input/xlsx/zip_package.hpp"

namespace kestrova {

// The pictures of a workbook package: a reference is the package part of the image.
class XlsxPictures final : public WorkbookPictures {
  public:
    explicit XlsxPictures(const std::string& path) : pkg_(path) {}

    void read(const std::string& ref,
              const std::function<void(std::string_view)>& piece) const override;

  private:
    ZipPackage pkg_;
};

}  // namespace kestrova
