/*
 * Feeds messages, statuses and progress to a LogModel and checks the character grid, the colours
 * and the window title that result, with no real window involved. Most tests get a model of a
 * known size from Grid, add a line with ZKadd and then let ZKstatus or ZKprogress work on that
 * newest line. The text is read back through LineAt, whose lines count from 1, as do the attribute
 * columns. What is drawn goes to a RecordingCanvas, which stores the calls for inspection. The
 * model keeps a plain pointer to it, so a test declares the canvas before the model.
 */
#include "common/log_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp {
namespace {

// Records what the log draws, so the colour and band rules can be checked.
struct RecordingCanvas : LogCanvas {
    // One entry for each DrawChar call, in call order, so the last entry is the character drawn
    // last. Positions are in pixels, not cells.
    struct Char {
        int x, y;
        char c;
        Rgb colour;
        bool bold;
    };
    std::vector<Char> chars;
    // Only the texts are kept. Their number tells the progress tests how many times a percentage
    // was really drawn.
    std::vector<std::string> plain;
    // One entry for each pixel row that is shaded, from x1 to x2.
    struct Band {
        int x1, x2, y;
    };
    std::vector<Band> bands;
    std::string title;
    int fills = 0;
    void Fill() override { ++fills; }
    void DrawChar(int x, int y, char c, Rgb colour, bool bold) override {
        chars.push_back({x, y, c, colour, bold});
    }
    void DrawPlainText(int, int, std::string_view t) override { plain.emplace_back(t); }
    void MaskLine(int x1, int x2, int y) override { bands.push_back({x1, x2, y}); }
    void SetTitle(std::string_view t) override { title = std::string(t); }
    void Repaint() override {}
};

// A grid of `cols` x `rows` cells of 8 x 16 pixels.
LogModel Grid(int cols, int rows, LogCanvas* canvas = nullptr) {
    // ZKclear takes pixel sizes and divides them by the cell size, hence the multiplication here:
    // 84 columns are passed as 672 pixels. The canvas may be null, as it is in the tests that look
    // only at the text. The face colour is the grey one for which red is full 255, and the drawing
    // test below depends on that.
    LogModel m;
    m.SetCanvas(canvas);
    m.ZKinit({212, 208, 200}, {0, 0, 0});
    m.ZKclear(cols * 8, rows * 16, 8, 16);
    return m;
}

// Takes off only the blanks that pad a line to full width. Leading and inner blanks stay, so
// column positions in the result still hold. A line of blanks gives an empty string.
std::string Trimmed(std::string_view s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? "" : std::string(s.substr(0, e + 1));
}

// 672 / 8 gives 84 columns and 208 / 16 gives 13 rows. With cells of one pixel the sizes would be
// 5000 and 9000, so both limits apply.
TEST(LogModel, GridIsMeasuredFromOneBlankAndCapped) {
    LogModel m;
    m.ZKclear(672, 208, 8, 16);
    EXPECT_EQ(m.Columns, 84);
    EXPECT_EQ(m.Rows, 13);
    m.ZKclear(5000, 9000, 1, 1);
    EXPECT_EQ(m.Columns, 255);
    EXPECT_EQ(m.Rows, 256);
}

TEST(LogModel, FourteenthLineScrollsTheGridUp) {
    LogModel m = Grid(84, 13);
    for (int i = 1; i <= 14; ++i) m.ZKadd("line " + std::to_string(i));
    EXPECT_EQ(m.LineCount, 13);
    EXPECT_EQ(Trimmed(m.LineAt(1).Text()), "line 2");
    EXPECT_EQ(Trimmed(m.LineAt(13).Text()), "line 14");
    EXPECT_EQ(m.LineAt(13).Text().size(), 84u);  // padded to the full width
}

// With two rows, adding "c" pushes "a" out and moves "b" to the top. Column 20 is the last one and
// was covered by the status of "a", so a leftover attribute would show there.
TEST(LogModel, ScrollingCarriesAttributesWithTheirLines) {
    LogModel m = Grid(20, 2);
    m.ZKadd("a");
    m.ZKstatus("ERROR", 4, kAttrError);
    m.ZKadd("b");
    m.ZKadd("c");
    EXPECT_EQ(Trimmed(m.LineAt(1).Text()), "b");
    EXPECT_EQ(m.LineAt(1).attr[20], 0);  // "a"'s status went with "a"
}

TEST(LogModel, LongMessageIsCutToTheColumns) {
    LogModel m = Grid(10, 3);
    m.ZKadd("0123456789ABCDEF");
    EXPECT_EQ(m.LineAt(1).Text(), "0123456789");
}

struct StatusCase {
    std::string text;
    int width;
    std::string expectedTail;  // the last characters of an 84-column line
};

// GoogleTest finds this by its name and prints the parameter with it when a case fails.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" width " << c.width;
}

class LogStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LogStatus, AlignsRightWithTwoBlanksBeforeTheWord) {
    const auto& c = GetParam();
    LogModel m = Grid(84, 13);
    m.ZKadd("Erasing");
    m.ZKstatus(c.text, c.width, 9);
    const auto line = m.LineAt(1).Text();
    ASSERT_EQ(line.size(), 84u);
    EXPECT_EQ(line.substr(84 - c.expectedTail.size()), c.expectedTail);
    EXPECT_EQ(line.substr(0, 7), "Erasing");
    // The attribute covers exactly the status field.
    const std::size_t field = c.expectedTail.size();
    // Columns count from 1. For "ok" in a field of 4, columns 81 to 84 carry the attribute and
    // columns 1 to 80 stay at 0.
    for (std::size_t i = 1; i <= 84; ++i)
        EXPECT_EQ(m.LineAt(1).attr[i], i > 84 - field ? 9 : 0) << i;
}

// The width is a minimum. "ok" fills 4 with two blanks, while "ERROR" needs 7 and widens the
// field. "1.23" in 32 gets 28 blanks. A text that already starts with two blanks gets no more, and
// even width 0 leaves two before the word.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogStatus,
    ::testing::Values(StatusCase{"ok", 4, "  ok"}, StatusCase{"ERROR", 4, "  ERROR"},
                      StatusCase{"1.23", 32, std::string(28, ' ') + "1.23"},
                      StatusCase{std::string(40, 'x'), 4, "  " + std::string(40, 'x')},
                      StatusCase{"  ok", 2, "  ok"}, StatusCase{"x", 0, "  x"}));

// The status may take the whole line and overwrite the message, but never more. Ten characters are
// cut to the first five, and four characters leave one column for a blank.
TEST(LogModel, StatusNeverOverflowsANarrowGrid) {
    LogModel m = Grid(5, 2);
    m.ZKadd("abc");
    m.ZKstatus("0123456789", 4, 1);
    EXPECT_EQ(m.LineAt(1).Text(), "01234");
    m.ZKadd("abc");
    m.ZKstatus("xyzw", 4, 1);  // room for one blank only
    EXPECT_EQ(m.LineAt(2).Text(), " xyzw");
}

TEST(LogModel, StatusAndProgressBeforeAnyLineDoNothing) {
    RecordingCanvas canvas;
    LogModel m = Grid(84, 13, &canvas);
    m.ZKstatus("ok", 4, 0);
    m.ZKprogress(50, 100, 1);
    EXPECT_EQ(m.LineCount, 0);
    EXPECT_TRUE(canvas.chars.empty());
    EXPECT_TRUE(canvas.plain.empty());
}

struct ProgressCase {
    std::int64_t position, total;
    std::string shown;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.position << " of " << c.total;
}

class LogProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(LogProgress, ShowsTheClampedPercentage) {
    const auto& c = GetParam();
    LogModel m = Grid(84, 13);
    m.ZKadd("Programming");
    m.ZKprogress(c.position, c.total, 1);
    const auto line = m.LineAt(1).Text();
    EXPECT_EQ(line.substr(84 - c.shown.size()), c.shown);
    // The character before the number must be blank, or a wrong leading digit would go unnoticed:
    // for "7%" this is index 81, where "17%" would have its 1.
    EXPECT_EQ(line[84 - c.shown.size() - 1], ' ');
}

// With a total of 0 the position is itself the percentage, so 5 gives 5% and 500 is held at 100%.
// Otherwise 3 of 2 would be 150% and is held at 100%, and a negative position gives 0%.
INSTANTIATE_TEST_SUITE_P(Cases, LogProgress,
                         ::testing::Values(ProgressCase{5, 0, "5%"}, ProgressCase{3, 2, "100%"},
                                           ProgressCase{-1, 10, "0%"}, ProgressCase{7, 100, "7%"},
                                           ProgressCase{500, 0, "100%"}));

TEST(LogModel, ProgressNeverGoesBackOnTheSameLine) {
    RecordingCanvas canvas;
    LogModel m = Grid(84, 13, &canvas);
    m.ZKadd("Verifying");
    m.ZKprogress(50, 100, 1);
    m.ZKprogress(40, 100, 1);
    // Index 81 is where a three-character percentage starts in a line of 84.
    EXPECT_EQ(Trimmed(m.LineAt(1).Text()).substr(81), "50%");
    EXPECT_EQ(canvas.plain.size(), 1u);
    m.ZKprogress(50, 100, 1);  // not a step up either
    EXPECT_EQ(canvas.plain.size(), 1u);
    m.ZKadd("Next");
    m.ZKprogress(40, 100, 1);  // a new line draws again
    EXPECT_EQ(Trimmed(m.LineAt(2).Text()).substr(81), "40%");
    EXPECT_EQ(canvas.plain.size(), 2u);
}

// The second line starts at pixel row 16. Its first and last rows stay unshaded, which leaves rows
// 17 to 30, and a quarter done puts the left edge at 672 / 4 = 168.
TEST(LogModel, ProgressBandShadesTheRestOfTheLineButItsEdges) {
    RecordingCanvas canvas;
    LogModel m = Grid(84, 13, &canvas);  // 672 x 208 pixels, 16-pixel lines
    m.ZKadd("a");
    m.ZKadd("Programming");
    m.ZKprogress(1, 4, 1);
    // Ends the test on a mismatch, because front() and back() must not be called on an empty
    // vector.
    ASSERT_EQ(canvas.bands.size(), 14u);  // rows 2..15 of the line's 16
    EXPECT_EQ(canvas.bands.front().y, 16 + 1);
    EXPECT_EQ(canvas.bands.back().y, 16 + 14);
    EXPECT_EQ(canvas.bands.front().x1, 672 / 4);
    EXPECT_EQ(canvas.bands.front().x2, 672);
}

// The caption is followed by the message, with the percentage between them during progress. A
// status ends the step and brings back the bare caption.
TEST(LogModel, TitleMirrorsTheMessageUpToTheFirstColon) {
    RecordingCanvas canvas;
    LogModel m = Grid(84, 13, &canvas);
    m.SetCaption("ISP");
    m.ZKadd("Writing: block 3");
    EXPECT_EQ(canvas.title, "ISP - Writing");
    m.ZKstatus("ok", 4, 0);
    EXPECT_EQ(canvas.title, "ISP");
    m.ZKadd("Verifying");
    m.ZKprogress(30, 100, 1);
    EXPECT_EQ(Trimmed(canvas.title), "ISP - 30% - Verifying");
}

// On a white face red is darkened to 208, while on the grey one it is the full 255. The shade uses
// whole-number division: 7 x 212 / 8 is 185.5 and becomes 185.
TEST(LogModel, ColoursFollowTheFaceBrightness) {
    LogModel light;
    light.ZKinit({255, 255, 255}, {0, 0, 0});
    EXPECT_EQ(light.ColourOf(kAttrRed), (Rgb{208, 0, 0}));
    LogModel grey;
    grey.ZKinit({212, 208, 200}, {0, 0, 0});
    EXPECT_EQ(grey.ColourOf(kAttrRed), (Rgb{255, 0, 0}));
    EXPECT_EQ(grey.ColourOf(kAttrSuccess), (Rgb{0, 255, 0}));
    EXPECT_EQ(grey.ColourOf(kAttrSerial), (Rgb{0, 0, 255}));
    EXPECT_EQ(grey.ColourOf(kAttrBold), (Rgb{0, 0, 0}));  // normal text colour
    EXPECT_EQ(grey.ShadeRGB, (Rgb{185, 182, 175}));       // (7 x face + text) / 8
}

TEST(LogModel, CharactersAreDrawnWithTheirOwnAttributes) {
    RecordingCanvas canvas;
    LogModel m = Grid(10, 2, &canvas);
    m.ZKadd("ab");
    m.ZKstatus("!", 1, kAttrError);
    // ZKstatus redraws the bottom line only, one cell per character.
    const auto& last = canvas.chars.back();
    EXPECT_EQ(last.c, '!');
    // The tenth column is cell 9 when counted from 0, so it starts at pixel 72.
    EXPECT_EQ(last.x, 9 * 8);
    EXPECT_TRUE(last.bold);
    EXPECT_EQ(last.colour, (Rgb{255, 0, 0}));
}

}  // namespace
}  // namespace isp
