#pragma once

#include <string>

namespace kestrova {

// What a run asks of its front end (the window, or the console). Each call is carried out and
// returns when it is done (for a dialog: when the user has closed it); calls come in order, from
// the thread that runs the run. Tests use a recording fake.
class RunUi {
  public:
    virtual ~RunUi() = default;

    // Read once for each saved image.
    virtual bool compress_option() = 0;
    // After each item: the progress (0 to 100) and the status line, shown now.
    virtual void show_item_done(double percent, const std::string& status) = 0;
    // The summary at the end of a run, and a run that could not go on.
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // End of a run, as one action: enable "开始下载", disable "取消", status "就绪".
    virtual void reset_controls() = 0;
};

}  // namespace kestrova
