#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QWidget;

namespace kestrova {

// Lets a window draw at most once per display frame. A run changes the bar and the status line
// after every item, thousands of times a second on a fast connection; drawing each change costs
// the UI thread and the display server far more than a screen can show. A change made within a
// frame of the last drawing is drawn at the end of that frame, together with whatever else
// changed meanwhile.
class FramePacer final : public QObject {
  public:
    explicit FramePacer(QWidget* window,
                        std::chrono::milliseconds frame = std::chrono::milliseconds(16));

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void draw_held();

    QWidget* window_;
    std::chrono::milliseconds frame_;
    std::chrono::steady_clock::time_point last_draw_{};
    QTimer held_;
    bool releasing_ = false;
};

}  // namespace kestrova
