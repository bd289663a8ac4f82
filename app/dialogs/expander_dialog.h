// The expander choice `ISP_EXP`: one line per expander found on the panel
// bus, carrying its bus address. Lines of expanders that cannot be updated
// (address conflict, unknown type) are greyed and ignore "&All", "&None" and
// clicks.
// Threading: user-interface thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "common/ui_port.h"

class QListWidget;
class QPushButton;

namespace isp {

// A line: its text, the bus address it carries, enabled and checked states.
using ExpanderLine = ExpanderChoiceLine;

class TISP_EXP final : public QDialog {
    Q_OBJECT

  public:
    explicit TISP_EXP(QWidget* owner);

    // Lists the lines, sizes the dialog to show up to 32 of them, as wide
    // as its longest line (within the screen), and places it on the work
    // area; no line is selected.
    // `carried` holds, line by line, the version the executable carries for
    // that expander ("" for none); it is shown after the line.
    void Fill(const std::vector<ExpanderLine>& lines, const std::vector<std::string>& carried = {});
    // The lines with their current check marks.
    std::vector<ExpanderLine> Lines() const;
    int EnabledCount() const;
    bool AnyEnabledChecked() const;

    void BallClick();
    void BnoneClick();

    QListWidget* CLBexp;
    QPushButton* Ball;
    QPushButton* Bnone;
    QPushButton* Bok;
    QPushButton* Bcancel;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void CheckEnabledLines(bool checked);
    void SizeAndPlace(int lineCount);
    // The list width that shows the longest line whole.
    int ListWidthFor(int lineCount) const;
};

}  // namespace isp
