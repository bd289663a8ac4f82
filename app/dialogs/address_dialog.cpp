/*
 * Offers the card addresses in the shared combo dialog and hands back the number behind the chosen
 * line. Choose refills the list first, so an earlier selection does not carry over.
 */
#include "app/dialogs/address_dialog.h"

#include <QComboBox>
#include <string>

namespace isp {

TISP_ADR::TISP_ADR(QWidget* owner)
    : ComboChoiceDialog(owner, "ISP_ADR", "CBadr",
                        {QSize(256, 174), QRect(56, 40, 144, 21), QRect(84, 88, 88, 25),
                         QRect(68, 128, 121, 25), 17}),
      CBadr(&List()) {
    setWindowTitle(QStringLiteral("Choose card address"));
    Fill(kAuto);
}

void TISP_ADR::Fill(int preselect) {
    CBadr->clear();
    // "auto" comes first, so address a sits at index a + 1: Fill(7) selects index 8.
    AddLine("auto", kAuto);
    for (int a = 0; a <= 15; ++a) AddLine(std::to_string(a), a);
    SelectNumber(preselect);
}

std::optional<int> TISP_ADR::Choose(int preselect) {
    Fill(preselect);
    return ShowUntilChosen();
}

}  // namespace isp
