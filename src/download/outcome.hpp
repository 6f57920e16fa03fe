#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/download_item.hpp"

namespace kestrova {

// What became of one row of the table in a run.
enum class Outcome {
    saved,      // its image was written under its final name
    unchanged,  // the file at its name already holds the image (a rerun that updates)
    existing,   // a file at its name was kept without asking (a rerun that skips)
    failed,     // see the record's cause
    not_tried,  // the run was cancelled before it
    skipped,    // the row holds text but gives no item
};

// The word a report uses for an outcome: "saved", "unchanged", ...
std::string_view outcome_name(Outcome outcome);

// One row's record. The summary, the exit status, the retry list and the archive's members are
// all made from these.
struct OutcomeRecord {
    std::uint32_t row = 0;  // 1 = the first row of the sheet or file; 0 = not known
    std::string sku;
    ItemSource source = ItemSource::Url;
    std::string source_text;  // the URL, or the picture's reference
    Outcome outcome = Outcome::failed;
    std::string file;         // the final file's name (last component), "" when none
    std::uint64_t bytes = 0;  // the final file's size
    std::string cause;        // a failure's text as logged; what a skipped row lacks

    bool operator==(const OutcomeRecord&) const = default;
};

// The records of a run in table order, one slot per row, filled as items finish. Readable from
// any thread while the run goes: a consumer (a report, a progress view) takes a copy.
class OutcomeList {
  public:
    // A new run's rows, each `not_tried` until its item finishes.
    void reset(std::vector<OutcomeRecord> rows) {
        const std::lock_guard lock(mutex_);
        records_ = std::move(rows);
    }
    void set(std::size_t index, OutcomeRecord record) {
        const std::lock_guard lock(mutex_);
        records_.at(index) = std::move(record);
    }
    std::vector<OutcomeRecord> snapshot() const {
        const std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<OutcomeRecord> records_;
};

}  // namespace kestrova
