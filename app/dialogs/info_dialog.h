// The info window `ISP_INFO`: the programs carried by the executable, in
// "Courier New" so that their versions line up. It sizes itself to its text,
// sits in the middle of the screen and closes on Enter or Esc.
// Threading: user-interface thread only.
#pragma once

#include <QDialog>
#include <string_view>

class QLabel;

namespace isp {

class TISP_INFO final : public QDialog {
    Q_OBJECT

  public:
    explicit TISP_INFO(QWidget* owner);

    // Sets the text and sizes and centres the window to fit it.
    void SetText(std::string_view text);

    QLabel* Linfo;
    // The blank edge between the text and the window's frame, in pixels.
    static constexpr int kMargin = 12;

  protected:
    void keyPressEvent(QKeyEvent* event) override;  // FormKeyPress
};

}  // namespace isp
