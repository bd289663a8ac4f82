// The address dialog `ISP_ADR`: the card address of the device, "auto"
// (255) or 0..15.
// Threading: user-interface thread only.
#pragma once

#include <optional>

#include "app/dialogs/combo_choice.h"

class QLabel;

namespace isp {

class TISP_ADR final : public ComboChoiceDialog {
    Q_OBJECT

  public:
    static constexpr int kAuto = 255;

    explicit TISP_ADR(QWidget* owner);

    // Lists "auto" and "0".."15" and selects the line carrying `preselect`
    // (no line when none carries it).
    void Fill(int preselect);
    // Fill, then show until OK with a line selected: its number; nothing on
    // Cancel or Esc.
    std::optional<int> Choose(int preselect);

    QComboBox* CBadr;
    QLabel* STprompt;
};

}  // namespace isp
