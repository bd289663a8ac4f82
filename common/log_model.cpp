#include "common/log_model.h"

#include <algorithm>

namespace isp {

void LogModel::ZKinit(Rgb face, Rgb text) {
    FaceRGB = face;
    TextRGB = text;
    // Seven parts face to one part text: face 240 with text 0 gives 210.
    auto shade = [](int f, int t) { return static_cast<std::uint8_t>((7 * f + t) / 8); };
    ShadeRGB = {shade(face.r, text.r), shade(face.g, text.g), shade(face.b, text.b)};
    // A light background gets darker colours so coloured text stays readable.
    const std::uint8_t part = (face.r + face.g + face.b <= 672) ? 255 : 208;
    RedPart = GreenPart = BluePart = part;
    ZKclear();
}

void LogModel::ZKclear(int widthPx, int heightPx, int charW, int charH) {
    widthPx_ = std::max(0, widthPx);
    heightPx_ = std::max(0, heightPx);
    // At least one pixel per cell keeps the divisions below valid; the column cap of 255 lets a
    // line's length fit its byte.
    CharWidth = std::max(1, charW);
    CharHeight = std::max(1, charH);
    Columns = std::min(widthPx_ / CharWidth, kMaxColumns);
    Rows = std::min(heightPx_ / CharHeight, kMaxRows);
    if (canvas_) canvas_->Fill();
    for (int i = 0; i < Rows; ++i) lines_[static_cast<std::size_t>(i)] = Line{};
    LineCount = 0;
}

Rgb LogModel::ColourOf(std::uint8_t a) const {
    // Bold does not affect the colour: attribute 8 gives the text colour, 9 gives red alone.
    if ((a & 7) == 0) return TextRGB;
    return {static_cast<std::uint8_t>((a & 1) ? RedPart : 0),
            static_cast<std::uint8_t>((a & 2) ? GreenPart : 0),
            static_cast<std::uint8_t>((a & 4) ? BluePart : 0)};
}

const LogModel::Line& LogModel::LineAt(int n) const {
    if (n < 1 || n > Rows) return empty_;
    return lines_[static_cast<std::size_t>(n - 1)];
}

void LogModel::RedrawLine(int n) {
    if (!canvas_) return;
    const Line& l = LineAt(n);
    for (int i = 1; i <= l.length; ++i) {
        // Attributes count from 1 and characters from 0, hence the two different indexes.
        const std::uint8_t a = l.attr[static_cast<std::size_t>(i)];
        canvas_->DrawChar((i - 1) * CharWidth, (n - 1) * CharHeight,
                          l.text[static_cast<std::size_t>(i - 1)], ColourOf(a), (a & 8) != 0);
    }
}

void LogModel::SetTitleFrom(std::string_view text) {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) text = text.substr(0, colon);
    title_ = caption_;
    title_ += " - ";
    title_ += text;
    if (canvas_) canvas_->SetTitle(title_);
}

void LogModel::ZKadd(std::string_view message) {
    if (Rows <= 0) return;
    if (LineCount < Rows) {
        ++LineCount;
    } else {
        // The bottom row still holds its old content after this shift; the reset below clears its
        // text and attributes.
        std::copy(lines_.begin() + 1, lines_.begin() + Rows, lines_.begin());
    }
    Line& l = lines_[static_cast<std::size_t>(LineCount - 1)];
    l = Line{};
    // The line spans the full width in blanks, so redrawing it also covers the cells of a longer
    // text drawn there before.
    l.length = static_cast<std::uint8_t>(Columns);
    std::fill_n(l.text.begin(), Columns, ' ');
    std::copy_n(message.data(),
                std::min<std::size_t>(message.size(), static_cast<std::size_t>(Columns)),
                l.text.begin());
    for (int n = 1; n <= Rows; ++n) RedrawLine(n);
    // Low enough that even 0 percent passes the step test in ZKprogress, for steps up to 100.
    LastPercent = -100;
    SetTitleFrom(l.Text());
    if (canvas_) canvas_->Repaint();
}

void LogModel::ZKstatus(std::string_view text, int width, std::uint8_t attribute) {
    if (LineCount == 0) return;
    // Built right to left in a fixed buffer: the status word, then the blanks
    // that align it and keep it two blanks away from the message.
    const std::size_t cols = static_cast<std::size_t>(Columns);
    std::array<char, 255> s{};
    std::size_t len = std::min(text.size(), cols);
    std::size_t pad = 0;
    while (len + pad < cols && static_cast<int>(len + pad) < width) ++pad;
    // Looks at the padded text before it is built. With width 6, "OK" gets 4 blanks and passes,
    // while "failed" gets none at first and then 2, making 8 cells.
    auto firstTwoBlank = [&] {
        if (len + pad < 2) return false;
        auto ch = [&](std::size_t i) { return i < pad ? ' ' : text[i - pad]; };
        return ch(0) == ' ' && ch(1) == ' ';
    };
    while (!firstTwoBlank() && len + pad < cols) ++pad;
    std::fill_n(s.begin(), pad, ' ');
    std::copy_n(text.data(), len, s.begin() + static_cast<std::ptrdiff_t>(pad));
    const std::size_t total = len + pad;

    Line& l = lines_[static_cast<std::size_t>(LineCount - 1)];
    const std::size_t keep = std::min<std::size_t>(l.length, cols - total);
    std::fill(l.text.begin() + static_cast<std::ptrdiff_t>(keep),
              l.text.begin() + static_cast<std::ptrdiff_t>(cols - total), ' ');
    std::copy_n(s.begin(), total, l.text.begin() + static_cast<std::ptrdiff_t>(cols - total));
    l.length = static_cast<std::uint8_t>(cols);
    // With 20 columns and a total of 6 this sets attributes 15 to 20.
    for (std::size_t i = 1; i <= total; ++i) l.attr[cols - total + i] = attribute;
    RedrawLine(LineCount);
    title_ = caption_;
    if (canvas_) {
        canvas_->SetTitle(title_);
        canvas_->Repaint();
    }
}

void LogModel::ZKprogress(std::int64_t position, std::int64_t total, int minStep) {
    if (LineCount == 0) return;
    std::int64_t p = total != 0 ? position * 100 / total : position;
    p = std::clamp<std::int64_t>(p, 0, 100);
    if (p - LastPercent < minStep) return;
    LastPercent = static_cast<int>(p);
    const std::string s = std::to_string(p) + "%";
    const std::size_t cols = static_cast<std::size_t>(Columns);
    if (s.size() > cols) return;  // a grid too narrow for the figure shows nothing
    Line& l = lines_[static_cast<std::size_t>(LineCount - 1)];
    const std::size_t keep = std::min<std::size_t>(l.length, cols - s.size());
    std::fill(l.text.begin() + static_cast<std::ptrdiff_t>(keep),
              l.text.begin() + static_cast<std::ptrdiff_t>(cols - s.size()), ' ');
    std::copy(s.begin(), s.end(), l.text.begin() + static_cast<std::ptrdiff_t>(cols - s.size()));
    l.length = static_cast<std::uint8_t>(cols);
    const int y0 = (LineCount - 1) * CharHeight;
    if (canvas_) {
        canvas_->DrawPlainText(0, y0, l.Text());
        const int x1 = static_cast<int>(static_cast<std::int64_t>(widthPx_) * p / 100);
        for (int k = 2; k <= CharHeight - 1; ++k) canvas_->MaskLine(x1, widthPx_, y0 + k - 1);
        if (x1 < widthPx_) canvas_->DrawTextOverBand(0, y0, l.Text());
    }
    std::string t = s + " - ";
    t += l.Text().substr(0, cols - s.size());
    SetTitleFrom(t);
    if (canvas_) canvas_->Repaint();
}

}  // namespace isp
