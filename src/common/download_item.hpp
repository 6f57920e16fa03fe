#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kestrova {

// Text held by value, or shared by every holder: a table can repeat one long cell in thousands
// of rows, and each item holding its own copy would multiply the table's size.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::move(text)) {}
    SharedText(const char* text) : text_(std::string(text)) {}

    // From now on, copies share this text instead of copying it.
    void share() {
        if (auto* own = std::get_if<std::string>(&text_))
            text_ = std::make_shared<const std::string>(std::move(*own));
    }

    const std::string& str() const {
        const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&text_);
        return shared ? **shared : std::get<std::string>(text_);
    }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool operator==(const SharedText& other) const { return str() == other.str(); }

  private:
    std::variant<std::string, std::shared_ptr<const std::string>> text_;  // never a null pointer
};

// Where an item's image comes from.
enum class ItemSource : unsigned char {
    // An http(s) URL written in a cell.
    Url,
    // An http(s) URL that a cell links to: read only when no cell holds a URL text.
    Link,
    // A picture held in the workbook itself; `url` is the package part of its image. Read
    // only when no cell holds a URL text.
    Picture,
};

// One usable row of the product table: where its image comes from and the SKU that names the
// file.
struct DownloadItem {
    SharedText url;  // an http(s) URL, or for ItemSource::Picture the picture's reference
    SharedText sku;
    ItemSource source = ItemSource::Url;
    std::uint32_t row = 0;  // 1 = the first row of the sheet or file; 0 = not known (made by hand)

    bool operator==(const DownloadItem&) const = default;
};

}  // namespace kestrova
