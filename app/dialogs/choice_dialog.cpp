/*
 * Asks one question over a sorted list and returns the number carried by the chosen line, not its
 * position. Choose fills the dialog and leaves the modal loop to the base class. Sorting moves the
 * texts and their numbers together, so the answer does not depend on the order shown.
 */
#include "app/dialogs/choice_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <algorithm>

#include "app/dialogs/dialog_style.h"

namespace isp {

namespace {
QString Latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

std::vector<ChoiceLine> SortedChoiceLines(std::vector<ChoiceLine> lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const ChoiceLine& a, const ChoiceLine& b) {
        const int folded = Latin1(a.text).compare(Latin1(b.text), Qt::CaseInsensitive);
        // Texts that differ only in case fall back to an exact comparison, so the order is fixed:
        // "beta", "alpha", "Alpha" becomes "Alpha", "alpha", "beta".
        return folded != 0 ? folded < 0 : a.text < b.text;
    });
    return lines;
}

TISP_CH::TISP_CH(QWidget* owner)
    : ComboChoiceDialog(owner, "ISP_CH", "CBhardware",
                        {QSize(488, 210), QRect(12, 88, 464, 21), QRect(200, 128, 88, 25),
                         QRect(183, 168, 121, 25), 12}),
      CBhardware(&List()) {
    STinfo = new QLabel(this);
    STinfo->setObjectName(QStringLiteral("STinfo"));
    QFont question = DialogFont();
    question.setPixelSize(13);
    STinfo->setFont(question);
    STinfo->setWordWrap(true);
    STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(*STinfo, 12, 16, 464, 49);
}

void TISP_CH::Fill(std::string_view caption, std::string_view question,
                   const std::vector<ChoiceLine>& lines) {
    setWindowTitle(Latin1(caption));
    STinfo->setText(Latin1(question));
    CBhardware->clear();
    for (const ChoiceLine& line : SortedChoiceLines(lines)) AddLine(line.text, line.number);
    // QComboBox selects the first line added to an empty list by itself; this undoes it, so a
    // device has to be picked deliberately.
    CBhardware->setCurrentIndex(-1);
    // A program choice starts on the first program of the file; a device is
    // never named for the user (the wrong one would be written).
    if (caption == kProgramChoiceCaption && !lines.empty()) {
        // The lowest number is looked up, as the first line shown is only the first by alphabet:
        // with "Main" 0 and "Boot" 1, "Boot" is on top but "Main" is selected.
        const auto first = std::min_element(
            lines.begin(), lines.end(),
            [](const ChoiceLine& a, const ChoiceLine& b) { return a.number < b.number; });
        SelectNumber(first->number);
    }
}

std::optional<int> TISP_CH::Choose(std::string_view caption, std::string_view question,
                                   const std::vector<ChoiceLine>& lines) {
    Fill(caption, question, lines);
    return ShowUntilChosen();
}

}  // namespace isp
