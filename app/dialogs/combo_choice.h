// What the program and address dialogs share: a drop-down list whose lines
// carry a number, and a modal showing repeated until OK is pressed with a
// line selected.
// Threading: user-interface thread only.
#pragma once

#include <optional>
#include <string>

class QComboBox;
class QDialog;

namespace isp {

// Adds a line carrying `number` at the end of `box`.
void AddNumberedLine(QComboBox& box, const std::string& text, int number);
// The number carried by the selected line; nothing when no line is selected.
std::optional<int> SelectedNumber(const QComboBox& box);
// Selects the first line carrying `number` (none when no line carries it).
void SelectNumber(QComboBox& box, int number);
// Shows `dialog` modally again and again while it is closed with OK and no
// line of `box` is selected; Cancel or Esc gives nothing.
std::optional<int> ShowUntilChosen(QDialog& dialog, const QComboBox& box);

}  // namespace isp
