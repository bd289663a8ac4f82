// Drives a modal dialog from inside its own event loop: each showing of the
// dialog runs the next step, and every step ends by closing the dialog. A
// showing with no step left is cancelled, so a test can never hang.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <deque>
#include <functional>

namespace isp::test {

class ModalScript {
  public:
    using Step = std::function<void(QDialog&)>;

    ModalScript(QDialog& dialog, std::deque<Step> steps)
        : dialog_(dialog), steps_(std::move(steps)) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    int Showings() const { return showings_; }
    bool Exhausted() const { return steps_.empty(); }
    bool Overran() const { return overran_; }

  private:
    void Tick() {
        if (!dialog_.isVisible() || QApplication::activeModalWidget() != &dialog_) return;
        ++showings_;
        if (steps_.empty()) {
            overran_ = true;
            dialog_.reject();
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(dialog_);
    }

    QDialog& dialog_;
    std::deque<Step> steps_;
    QTimer timer_;
    int showings_ = 0;
    bool overran_ = false;
};

}  // namespace isp::test
