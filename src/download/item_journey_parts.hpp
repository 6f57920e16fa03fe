#pragma once

// The parts of one item's journey that its steps hand each other: what the rerun policy
// decided, where the bytes came from, and the item's temporary files. Only the journey's own
// source files include this.

#include <cstdint>
#include <memory>
#include <string>

#include "common/whole_file.hpp"
#include "download/item_journey.hpp"

namespace kestrova {

// What the rerun policy decided for an item whose name is settled from the table alone.
struct ItemJourney::Plan {
    bool mirrored = false;
    // An existing regular file at the item's name is the item's: its new form replaces it.
    bool replace = false;
    // Ask the server whether the image changed since this time (seconds since the epoch).
    std::int64_t since = -1;
};

// Where an item's bytes came from and what became of them.
struct ItemJourney::Source {
    bool unchanged = false;  // the server said so
    bool cancelled = false;
    bool convert = false;       // not a kind kept as it is: turned into JPEG
    bool final_form = false;    // a copy of a file this run saved: converted and compressed
    bool picture_kind = false;  // a picture: committed only when its header is recognised
    std::string path;           // the final name
    std::string unnumbered;     // the final name before numbering
    std::int64_t last_modified = -1;
    std::string start;  // a picture's first bytes, those that hold its header
};

// The temporary files of one item. The latest holds the item's current form; a new form takes
// its place only once written, and every way out other than the commit removes them. A removal
// that fails is not the item's: it ends the run (discard throws).
class ItemJourney::Temps {
  public:
    WholeFile& start(const std::string& final_path) {
        file_ = std::make_unique<WholeFile>(final_path);
        return *file_;
    }
    bool open() const { return file_ != nullptr; }
    WholeFile& current() { return *file_; }
    // `next` becomes the current form; the former one goes.
    void advance(std::unique_ptr<WholeFile> next) {
        file_->discard();
        file_ = std::move(next);
    }
    void discard() {
        if (file_) {
            const std::unique_ptr<WholeFile> file = std::move(file_);
            file->discard();
        }
    }
    // After its commit.
    void committed() { file_.reset(); }

  private:
    std::unique_ptr<WholeFile> file_;
};

}  // namespace kestrova
