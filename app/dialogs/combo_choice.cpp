#include "app/dialogs/combo_choice.h"

#include <QComboBox>
#include <QDialog>

namespace isp {

void AddNumberedLine(QComboBox& box, const std::string& text, int number) {
    box.addItem(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())), number);
}

std::optional<int> SelectedNumber(const QComboBox& box) {
    if (box.currentIndex() < 0) return std::nullopt;
    return box.currentData().toInt();
}

void SelectNumber(QComboBox& box, int number) {
    box.setCurrentIndex(box.findData(number));
}

std::optional<int> ShowUntilChosen(QDialog& dialog, const QComboBox& box) {
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        if (const auto n = SelectedNumber(box)) return n;
    }
}

}  // namespace isp
