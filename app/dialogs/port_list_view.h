// The port list `ZKRS` on screen: a scroll box holding one radio button per
// entry of the TZKRS list (button 0 = no port). The list itself, its order,
// captions and enabled states live in TZKRS; this view draws them and hands
// every click back to `TZKRS::Click`.
// Threading: user-interface thread only.
#pragma once

#include <QScrollArea>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace isp {

class TZKRS;

class PortListView final : public QScrollArea {
    Q_OBJECT

  public:
    PortListView(TZKRS& rs, QWidget* parent);

    // Rebuilds the buttons from the list (after ZKinit).
    void Rebuild();
    // Copies the checked and enabled states of the list onto the buttons.
    void Sync();
    // Gives the keyboard focus to the checked button when it is enabled.
    void FocusChecked();

    // Where the buttons sit in the scroll box, in pixels.
    struct Geometry {
        int left = 8, top = 8, itemHeight = 17;
        int boxWidth = 98, boxHeight = 124;
    };

    int ButtonCount() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* Button(int i) const;

  private:
    void OnClicked(int i);

    TZKRS& rs_;
    QWidget* box_;
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

// The caption as shown: device paths lose their "/dev/" so that names such
// as ttyUSB0 fit the narrow list; the full name is the button's tool tip.
QString ShownPortCaption(const std::string& caption);

}  // namespace isp
