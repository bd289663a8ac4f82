/*
 * Offers seventeen lines, "auto" carrying 255 and 0 to 15 carrying themselves, and hands back the
 * number of the chosen one; the base class holds the list and runs the modal loop.
 */
#include "app/dialogs/address_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <string>

#include "app/dialogs/dialog_style.h"

namespace isp {

TISP_ADR::TISP_ADR(QWidget* owner)
    : ComboChoiceDialog(owner, "ISP_ADR", "CBadr",
                        {QSize(256, 174), QRect(56, 40, 144, 21), QRect(84, 88, 88, 25),
                         QRect(68, 128, 121, 25), 17}),
      CBadr(&List()) {
    setWindowTitle(QStringLiteral("Choose card address"));
    // The prompt over the list: the list alone ("auto") does not say what
    // it asks for.
    STprompt = new QLabel(QStringLiteral("Please choose card address."), this);
    STprompt->setObjectName(QStringLiteral("STprompt"));
    STprompt->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    STprompt->setBuddy(CBadr);
    Place(*STprompt, 12, 12, 232, 22);
    Fill(kAuto);
}

void TISP_ADR::Fill(int preselect) {
    // Choose fills again over the lines the constructor added; without clearing, each address
    // would be listed twice.
    CBadr->clear();
    AddLine("auto", kAuto);
    for (int a = 0; a <= 15; ++a) AddLine(std::to_string(a), a);
    SelectNumber(preselect);
}

std::optional<int> TISP_ADR::Choose(int preselect) {
    Fill(preselect);
    return ShowUntilChosen();
}

}  // namespace isp
