// TZKStatus on screen: paints the log model's grid onto a bitmap the widget
// shows. All the rules live in LogModel; this file only draws.
// Threading: user-interface thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>

#include "common/log_model.h"

namespace isp {

class TZKStatus final : public QWidget, private LogCanvas {
    Q_OBJECT
  public:
    explicit TZKStatus(QWidget* parent = nullptr);

    // Colours from the palette, the fixed-pitch font at 12 points, then clear.
    void ZKinit();
    // Sets the drawing font's size (the start-up uses 10 points) without clearing.
    void SetFontPointSize(int points);
    void ZKclear();
    void ZKadd(std::string_view message) { model_.ZKadd(message); }
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) {
        model_.ZKstatus(text, width, attribute);
    }
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) {
        model_.ZKprogress(position, total, minStep);
    }

    const LogModel& Model() const { return model_; }
    LogModel& Model() { return model_; }
    // Where the title mirror goes (the window's caption and taskbar entry).
    void SetTitleSink(std::function<void(const QString&)> sink) { titleSink_ = std::move(sink); }
    const QImage& Bitmap() const { return bitmap_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void Fill() override;
    void DrawChar(int x, int y, char c, Rgb colour, bool bold) override;
    void DrawPlainText(int x, int y, std::string_view text) override;
    void MaskLine(int x1, int x2, int y) override;
    void DrawTextOverBand(int x, int y, std::string_view text) override;
    void SetTitle(std::string_view title) override;
    void Repaint() override { update(); }

    LogModel model_;
    QImage bitmap_;
    QFont font_;
    QColor face_, text_, shade_;
    QColor lastColour_;  // the font colour the last drawing left
    std::function<void(const QString&)> titleSink_;
};

}  // namespace isp
