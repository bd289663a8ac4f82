// The choice dialog `ISP_CH`: one question and a drop-down list of lines,
// each carrying a number (a program index or a device code). The lines are
// shown in alphabetical order of their text, whatever order they came in.
// Threading: user-interface thread only.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/dialogs/combo_choice.h"
#include "common/ui_port.h"

class QLabel;

namespace isp {

class TISP_CH final : public ComboChoiceDialog {
    Q_OBJECT

  public:
    // The caption of the program choice (the other use is "Choose device").
    static constexpr std::string_view kProgramChoiceCaption = "Choose program";

    explicit TISP_CH(QWidget* owner);

    // Caption, question and lines. A program choice selects the program
    // with the lowest number; a device choice selects no line.
    void Fill(std::string_view caption, std::string_view question,
              const std::vector<ChoiceLine>& lines);
    // Fill, then show until OK with a line selected: that line's number;
    // nothing on Cancel or Esc.
    std::optional<int> Choose(std::string_view caption, std::string_view question,
                              const std::vector<ChoiceLine>& lines);

    QLabel* STinfo;
    QComboBox* CBhardware;
};

// The lines in the order the dialog shows them: by text, ignoring case first,
// equal texts keeping their order; each keeps its number.
std::vector<ChoiceLine> SortedChoiceLines(std::vector<ChoiceLine> lines);

}  // namespace isp
