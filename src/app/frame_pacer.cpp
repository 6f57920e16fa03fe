/*
 * Filters the window's UpdateRequest events: one that comes a full frame or more after the last
 * drawing passes, while an earlier one is swallowed and leaves a single-shot timer running, whose
 * timeout sends a new request.
 */
#include "app/frame_pacer.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kestrova {

FramePacer::FramePacer(QWidget* window, std::chrono::milliseconds frame)
    : QObject(window), window_(window), frame_(frame) {
    held_.setSingleShot(true);
    connect(&held_, &QTimer::timeout, this, &FramePacer::draw_held);
    window_->installEventFilter(this);
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest || releasing_)
        return QObject::eventFilter(watched, event);
    const auto now = std::chrono::steady_clock::now();
    // With a 16 ms frame and 5.3 ms elapsed, the remaining 10.7 ms round up to an 11 ms timer.
    const auto since = now - last_draw_;
    if (since >= frame_) {
        last_draw_ = now;
        return false;
    }
    // Held back: the window keeps what is due and draws it all when the frame is over.
    if (!held_.isActive())
        held_.start(std::chrono::ceil<std::chrono::milliseconds>(frame_ - since));
    return true;
}

void FramePacer::draw_held() {
    last_draw_ = std::chrono::steady_clock::now();
    // sendEvent runs this object's filter before returning; without the flag the request would be
    // held back again, as last_draw_ was just renewed.
    releasing_ = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
    releasing_ = false;
}

}  // namespace kestrova
