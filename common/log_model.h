// The device log (TZKStatus) without a toolkit: a fixed grid of character
// cells with one attribute byte per character, a right-aligned status word,
// a percentage with a shaded band, and the title mirror. The drawing goes to
// a LogCanvas (the window's bitmap, or nothing in tests and headless runs).
// Threading: user-interface thread only. Nothing is allocated after set-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace isp {

// Attribute byte: bits 0..2 red, green, blue (all clear: normal colour), bit 3 bold.
enum LogAttr : std::uint8_t {
    kAttrNormal = 0,
    kAttrRed = 1,
    kAttrBold = 8,
    kAttrError = 9,     // bold red: errors, conflicts
    kAttrSuccess = 10,  // bold green
    kAttrSerial = 12,   // bold blue: a serial number
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Where the log draws. Coordinates are pixels of the control.
class LogCanvas {
  public:
    virtual ~LogCanvas() = default;
    virtual void Fill() = 0;  // whole control in the face colour
    // One character cell; `plain` means "in the font left by the last drawing".
    virtual void DrawChar(int x, int y, char c, Rgb colour, bool bold) = 0;
    // A whole line as one text in the font the last drawing left.
    virtual void DrawPlainText(int x, int y, std::string_view text) = 0;
    // A horizontal line with the mask pen (pixel AND shade) from x1 to x2.
    virtual void MaskLine(int x1, int x2, int y) = 0;
    // The line's text drawn again over the band, background left as it is:
    // the mask alone would darken light text (a dark colour scheme) into
    // the band's grey.
    virtual void DrawTextOverBand(int x, int y, std::string_view text) {
        (void)x;
        (void)y;
        (void)text;
    }
    virtual void SetTitle(std::string_view title) = 0;
    virtual void Repaint() = 0;
};

class LogModel {
  public:
    static constexpr int kMaxColumns = 255;
    static constexpr int kMaxRows = 256;

    struct Line {
        std::uint8_t length = 0;
        std::array<char, 255> text{};
        std::array<std::uint8_t, 256> attr{};  // attr[i] belongs to character i (1-based)
        std::string_view Text() const { return {text.data(), length}; }
    };

    // Colours from the system's face and text colours.
    void ZKinit(Rgb face, Rgb text);
    // Measures the grid for a control of widthPx x heightPx with a blank of
    // charW x charH pixels and erases everything.
    void ZKclear(int widthPx, int heightPx, int charW, int charH);
    void ZKclear() { ZKclear(widthPx_, heightPx_, CharWidth, CharHeight); }
    void ZKadd(std::string_view message);
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute);
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep);

    void SetCanvas(LogCanvas* c) { canvas_ = c; }
    void SetCaption(std::string_view caption) { caption_ = std::string(caption.substr(0, 255)); }

    // The colour a character of attribute `a` is drawn in.
    Rgb ColourOf(std::uint8_t a) const;
    // Line n (1..Rows); an empty line for any other n.
    const Line& LineAt(int n) const;
    // Text of the bottom line in use, "" when none.
    std::string_view BottomText() const {
        return LineCount > 0 ? LineAt(LineCount).Text() : std::string_view();
    }
    const std::string& Title() const { return title_; }

    Rgb FaceRGB{}, TextRGB{}, ShadeRGB{};
    int CharWidth = 8, CharHeight = 16;
    int Columns = 0;
    std::uint8_t RedPart = 255, GreenPart = 255, BluePart = 255;
    int Rows = 0;
    int LineCount = 0;
    int LastPercent = -100;

  private:
    void RedrawLine(int n);
    void SetTitleFrom(std::string_view text);

    std::array<Line, kMaxRows> lines_{};
    Line empty_{};
    LogCanvas* canvas_ = nullptr;
    std::string caption_ = "ISP";
    std::string title_;
    int widthPx_ = 0, heightPx_ = 0;
};

}  // namespace isp
