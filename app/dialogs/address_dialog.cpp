#include "app/dialogs/address_dialog.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <string>

#include "app/dialogs/combo_choice.h"
#include "app/dialogs/dialog_style.h"

namespace isp {

TISP_ADR::TISP_ADR(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ISP_ADR"));
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("Choose card address"));
    FixClientSize(*this, 256, 174);

    CBadr = new QComboBox(this);
    CBadr->setObjectName(QStringLiteral("CBadr"));
    CBadr->setMaxVisibleItems(17);
    Place(*CBadr, 56, 40, 144, 21);

    Bok = new QPushButton(QStringLiteral("&Ok"), this);
    Bok->setObjectName(QStringLiteral("Bok"));
    Place(*Bok, 84, 88, 88, 25);
    Bok->setDefault(true);
    Bcancel = new QPushButton(QStringLiteral("&Cancel"), this);
    Bcancel->setObjectName(QStringLiteral("Bcancel"));
    Bcancel->setAutoDefault(false);
    Place(*Bcancel, 68, 128, 121, 25);
    connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
    Fill(kAuto);
}

void TISP_ADR::Fill(int preselect) {
    CBadr->clear();
    AddNumberedLine(*CBadr, "auto", kAuto);
    for (int a = 0; a <= 15; ++a) AddNumberedLine(*CBadr, std::to_string(a), a);
    SelectNumber(*CBadr, preselect);
}

std::optional<int> TISP_ADR::Choose(int preselect) {
    Fill(preselect);
    return ShowUntilChosen(*this, *CBadr);
}

std::optional<int> TISP_ADR::Selected() const {
    return SelectedNumber(*CBadr);
}

void TISP_ADR::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CBadr->setFocus();
}

void TISP_ADR::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Bcancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace isp
