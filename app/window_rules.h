// Plain rules of the main window, kept apart from the widgets so they are
// tested directly.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace isp {

// The window sits 200 pixels above the centre of the screen, never above its
// top edge, and centred across it.
inline int MainWindowTop(int screenHeight, int windowHeight) {
    const int top = (screenHeight - windowHeight) / 2;
    return top >= 200 ? top - 200 : 0;
}
inline int MainWindowLeft(int screenWidth, int windowWidth) {
    return std::max(0, (screenWidth - windowWidth) / 2);
}

// The Info window's text: every program line indented by two blanks and
// followed by two, with the " v" of the versions lined up in one column.
inline std::string InfoText(const std::vector<std::string>& lines) {
    std::size_t column = 0;  // 1-based position of the rightmost " v"; 0 when none
    for (const auto& l : lines) {
        const auto p = l.find(" v");
        if (p != std::string::npos) column = std::max(column, p + 1);
    }
    std::string text;
    for (const auto& l : lines) {
        text += "\n  ";
        const auto p = l.find(" v");
        if (p != std::string::npos) {
            text += l.substr(0, p);
            text.append(column - (p + 1), ' ');
            text += l.substr(p);
        } else {
            text += l;
        }
        text += "  ";
    }
    text += "\n";
    return text;
}

}  // namespace isp
