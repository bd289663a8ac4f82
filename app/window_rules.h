// Plain rules of the main window, kept apart from the widgets so they are
// tested directly.
#pragma once

#include <algorithm>
#include <set>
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

// A rectangle on the screen, in pixels (outer edges: frames included).
struct ScreenBox {
    int left = 0, top = 0, width = 0, height = 0;
    int Right() const { return left + width; }   // one past the last column
    int Bottom() const { return top + height; }  // one past the last row
};

// Where a question goes so that the log lines it asks about stay in view:
// under the log's last line in use (`logBottom`, the first row below it),
// centred on the main window, when it fits on the screen there; otherwise
// beside the main window (right, then left), level with its top; otherwise
// as low on the screen as it fits. Never off the screen's edges.
inline ScreenBox QuestionPlace(const ScreenBox& screen, const ScreenBox& window, int logBottom,
                               int width, int height) {
    constexpr int kGap = 4;
    const auto clampLeft = [&](int x) {
        return std::max(screen.left, std::min(x, screen.Right() - width));
    };
    const auto clampTop = [&](int y) {
        return std::max(screen.top, std::min(y, screen.Bottom() - height));
    };
    const int centred = clampLeft(window.left + (window.width - width) / 2);
    if (logBottom + kGap + height <= screen.Bottom())
        return {centred, std::max(screen.top, logBottom + kGap), width, height};
    if (window.Right() + kGap + width <= screen.Right())
        return {window.Right() + kGap, clampTop(window.top), width, height};
    if (window.left - kGap - width >= screen.left)
        return {window.left - kGap - width, clampTop(window.top), width, height};
    return {centred, clampTop(screen.Bottom() - height), width, height};
}

// The version the executable carries for the expander of an expander-choice
// line ("0x0003 (Zone expander  ):  v1.02 ..."): the text from " v" on of the
// program line that begins with the line's type name and " v", without its
// trailing blanks; "" when the line names no type or none is carried.
inline std::string CarriedVersion(const std::string& line, const std::set<std::string>& loaded) {
    const auto open = line.find(" (");
    const auto close = line.find("): ");
    if (open == std::string::npos || close == std::string::npos || close < open + 2) return {};
    std::string name = line.substr(open + 2, close - open - 2);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) return {};
    const std::string prefix = name + " v";
    for (const std::string& l : loaded)
        if (l.compare(0, prefix.size(), prefix) == 0) {
            std::string version = l.substr(prefix.size() - 1);
            version.erase(version.find_last_not_of(' ') + 1);
            return version;
        }
    return {};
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
