#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova {

// The pictures a workbook holds, read by the reference a Picture item carries. The download
// side sees only this: which workbook format holds the pictures is the readers' business.
class WorkbookPictures {
  public:
    // Opens the workbook at `path` by its content. Throws std::runtime_error with the Chinese
    // cause when it cannot be read as a workbook that holds pictures.
    static std::unique_ptr<WorkbookPictures> open(const std::string& path);

    virtual ~WorkbookPictures() = default;

    // Streams the picture `ref` (a Picture item's url) in pieces to `piece`. Throws
    // std::runtime_error with the Chinese cause (missing, too large, damaged), after the
    // pieces before the fault were handed on.
    virtual void read(const std::string& ref,
                      const std::function<void(std::string_view)>& piece) const = 0;
};

}  // namespace kestrova
