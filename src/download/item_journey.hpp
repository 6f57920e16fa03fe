#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/download_item.hpp"
#include "common/log_channel.hpp"
#include "common/run_names.hpp"
#include "download/http_session.hpp"
#include "download/naming.hpp"
#include "download/outcome.hpp"
#include "download/run_settings.hpp"
#include "download/run_ui.hpp"

namespace kestrova {

class FetchService;
class WorkPool;
class WorkbookPictures;

// What every item's journey in a run uses and does not own.
struct JourneyDeps {
    LogChannel& log;
    RunUi& ui;
    const HttpSession& session;
    const std::atomic<bool>& cancel;
    // The run's memory of taken names (numbered names only).
    RunNames& names;
    // When several items go at once: their requests go through this, and their image work
    // (conversion, compression) runs on these threads while the item waits.
    FetchService* fetch = nullptr;
    WorkPool* images = nullptr;
};

// The way of each item of one run from its source to its final file, the same steps for every
// source and every rerun mode:
//   source   a URL over the run's HTTP session, or a picture of the table's own workbook;
//   name     the final name, extension included: a URL's from its text, a picture's from its
//            content; numbered by what the folder holds, or mirrored from the table alone;
//   existing under mirrored names: keep the file there, ask the server about it, or replace it;
//   save     the bytes go to a temporary file, converted and compressed there, so that the
//            final name only ever holds the final form;
//   outcome  one record, and the item's line in the log.
// Items are taken one at a time, in any order, or, with RunSettings::jobs, several at once
// from threads of their own; each journey logs its own lines.
class ItemJourney {
  public:
    // `input_file` is the table the items came from: its pictures are opened at the first
    // Picture item. Under mirrored names every item's name is settled here, which for pictures
    // means a look at each picture's first bytes.
    ItemJourney(JourneyDeps deps, const RunSettings& settings, std::string input_file,
                std::string output_dir, const std::vector<DownloadItem>& items);
    ~ItemJourney();
    ItemJourney(const ItemJourney&) = delete;
    ItemJourney& operator=(const ItemJourney&) = delete;

    // items[index] from its source to its outcome. Throws only what ends the run: a temporary
    // file that cannot be removed, a workbook that cannot be opened.
    OutcomeRecord run(std::size_t index);

    // With jobs: the requests and the image work of the items from now on go through these
    // (none: back to the run's own connection and this thread).
    void share(FetchService* fetch, WorkPool* images) {
        deps_.fetch = fetch;
        deps_.images = images;
    }

    // The record of an item the run never came to.
    OutcomeRecord not_tried(std::size_t index) const;

    // items[index] as a retry list gives it back: under mirrored names with the SKU that gives
    // it the same file again.
    DownloadItem retry_item(std::size_t index) const;

    // Where the file of a record is.
    std::string path_of(const OutcomeRecord& record) const;

  private:
    struct Plan;
    struct Source;
    class Temps;

    OutcomeRecord record_of(std::size_t index) const;
    Plan plan(std::size_t index, OutcomeRecord& record);
    void fetch_url(std::size_t index, const Plan& plan, Source& source, Temps& temps);
    void read_picture(std::size_t index, const Plan& plan, Source& source, Temps& temps);
    // The final name of an item whose name extension is `ext`.
    std::string final_path(std::size_t index, const Plan& plan, const std::string& ext);
    bool compress_wanted();
    const WorkbookPictures& pictures();
    // The extension each item's name takes, pictures' by a look at their first bytes.
    std::vector<std::string> name_extensions();
    void log_taken(const std::string& wanted, const std::string& saved);
    // The wanted final name of each item before numbering, in table order.
    std::vector<std::string> wanted_names(const std::vector<std::string>& extensions) const;
    // `work` on the image threads when there are some, else here; rethrows what it threw.
    void image_work(const std::string& temp_path, const std::function<void()>& work);

    JourneyDeps deps_;
    const RunSettings settings_;
    const std::string input_file_;
    const std::string output_dir_;
    const std::vector<DownloadItem>& items_;
    // Under mirrored names, each item's name.
    std::vector<MirroredName> mirrored_;
    std::unique_ptr<WorkbookPictures> pictures_;
    // A picture already written by this run, by its reference: another row that shows it gets
    // a copy of that file instead of inflating the picture again.
    std::unordered_map<std::string, std::string> picture_files_;
    // A picture that could not be read, by its reference, with the cause.
    std::unordered_map<std::string, std::string> picture_faults_;
    std::unique_ptr<HttpConnection> connection_;
    // With jobs: every item's final name, settled before the first request (numbered names).
    std::vector<std::string> reserved_;
    // With jobs: what items on other threads share (the workbook, the pictures' files and
    // faults, the run's memory of names).
    std::mutex shared_;
};

}  // namespace kestrova
