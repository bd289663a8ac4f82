// What the program and address dialogs share: a drop-down list whose lines
// carry a number, OK and Cancel, the list focused on showing, Esc pressing
// Cancel, and a modal showing repeated until OK is pressed with a line
// selected.
// Threading: user-interface thread only.
#pragma once

#include <QDialog>
#include <QRect>
#include <optional>
#include <string>

class QComboBox;
class QPushButton;

namespace isp {

class ComboChoiceDialog : public QDialog {
    Q_OBJECT

  public:
    struct Geometry {
        QSize client;
        QRect list, ok, cancel;
        int visibleLines;
    };

    // The number carried by the selected line; nothing when none is selected.
    std::optional<int> Selected() const;

    QPushButton* Bok;
    QPushButton* Bcancel;

  protected:
    ComboChoiceDialog(QWidget* owner, const char* name, const char* listName,
                      const Geometry& geometry);

    QComboBox& List() const { return *list_; }
    // Adds a line carrying `number` at the end of the list.
    void AddLine(const std::string& text, int number);
    // Selects the first line carrying `number` (none when no line carries it).
    void SelectNumber(int number);
    // Shows the dialog modally again and again while it is closed with OK
    // and no line selected; Cancel or Esc gives nothing.
    std::optional<int> ShowUntilChosen();

    void showEvent(QShowEvent* event) override;     // FormActivate
    void keyPressEvent(QKeyEvent* event) override;  // FormKeyPress

  private:
    QComboBox* list_;
};

}  // namespace isp
