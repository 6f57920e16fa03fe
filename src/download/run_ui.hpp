#pragma once

#include <string>

namespace kestrova {

// What a run asks of the window. The window carries each call out on its UI thread, in order,
// and returns when it is done (for a dialog: when the user has closed it). Tests use a
// recording fake.
class RunUi {
  public:
    virtual ~RunUi() = default;

    virtual void set_progress(double value) = 0;
    virtual double progress() = 0;
    virtual void update_status(const std::string& message) = 0;
    virtual bool compress_option() = 0;
    // Let the window handle its pending events and redraw now.
    virtual void refresh() = 0;
    // After each item: the bar, the status line, then the refresh. A window may carry the three
    // out as one action on its UI thread, saving two thread hand-overs per item.
    virtual void show_item_done(double percent, const std::string& status) {
        set_progress(percent);
        update_status(status);
        refresh();
    }
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // End of a run, as one action: enable "开始下载", disable "取消", status "就绪".
    virtual void reset_controls() = 0;
};

}  // namespace kestrova
