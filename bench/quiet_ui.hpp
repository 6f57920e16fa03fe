#pragma once

#include <string>

#include "download/run_ui.hpp"

namespace kestrova::bench {

// A run without a window and without compression: nothing is shown and nothing is asked.
class QuietUi final : public RunUi {
  public:
    bool compress_option() override { return false; }
    void show_item_done(double, const std::string&) override {}
    void show_info(const std::string&, const std::string&) override {}
    void show_error(const std::string&, const std::string&) override {}
    void reset_controls() override {}
};

}  // namespace kestrova::bench
