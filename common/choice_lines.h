// The lines of the choice lists the user picks from: the device and program
// choices (a text and the number it stands for) and the expander choice.
// Plain data, shared by the catalogue that builds them and the Ui port that
// shows them.
#pragma once

#include <string>

namespace isp {

// A line of a choice list and the number it carries (program index, device code).
struct ChoiceLine {
    std::string text;
    int number = 0;
};

// A line of the expander choice: its text, the bus address it carries, and
// whether it can be chosen (type read) and is ticked.
struct ExpanderChoiceLine {
    std::string text;
    int address = 0;
    bool enabled = true;
    bool checked = false;
};

}  // namespace isp
