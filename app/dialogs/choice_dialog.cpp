#include "app/dialogs/choice_dialog.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/dialogs/combo_choice.h"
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
        return folded != 0 ? folded < 0 : a.text < b.text;
    });
    return lines;
}

TISP_CH::TISP_CH(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ISP_CH"));
    setFont(DialogFont());
    FixClientSize(*this, 488, 210);

    STinfo = new QLabel(this);
    STinfo->setObjectName(QStringLiteral("STinfo"));
    QFont question = DialogFont();
    question.setPixelSize(13);
    STinfo->setFont(question);
    STinfo->setWordWrap(true);
    STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(*STinfo, 12, 16, 464, 49);

    CBhardware = new QComboBox(this);
    CBhardware->setObjectName(QStringLiteral("CBhardware"));
    CBhardware->setMaxVisibleItems(12);
    Place(*CBhardware, 12, 88, 464, 21);

    Bok = new QPushButton(QStringLiteral("&Ok"), this);
    Bok->setObjectName(QStringLiteral("Bok"));
    Place(*Bok, 200, 128, 88, 25);
    Bok->setDefault(true);
    Bcancel = new QPushButton(QStringLiteral("&Cancel"), this);
    Bcancel->setObjectName(QStringLiteral("Bcancel"));
    Bcancel->setAutoDefault(false);
    Place(*Bcancel, 183, 168, 121, 25);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TISP_CH::Fill(std::string_view caption, std::string_view question,
                   const std::vector<ChoiceLine>& lines) {
    setWindowTitle(Latin1(caption));
    STinfo->setText(Latin1(question));
    CBhardware->clear();
    for (const ChoiceLine& line : SortedChoiceLines(lines))
        AddNumberedLine(*CBhardware, line.text, line.number);
    CBhardware->setCurrentIndex(-1);
}

std::optional<int> TISP_CH::Choose(std::string_view caption, std::string_view question,
                                   const std::vector<ChoiceLine>& lines) {
    Fill(caption, question, lines);
    return ShowUntilChosen(*this, *CBhardware);
}

std::optional<int> TISP_CH::Selected() const {
    return SelectedNumber(*CBhardware);
}

void TISP_CH::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CBhardware->setFocus();
}

void TISP_CH::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Bcancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace isp
