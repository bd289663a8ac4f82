// Whole sessions in the real main window, in fake time: what the technician
// sees when the keypad's cable is pulled in the middle of the write, and the
// question before the update.
#include <gtest/gtest.h>

#include <optional>

#include "tests/app/window_session.h"

namespace isp::test {
namespace {

std::string Trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The version lines stay in view while "Continue ?" is open, and the box
// says what a Yes does.
TEST(WindowSession, ContinueQuestionShowsWhatItUpdates) {
    WindowSession w("2.04", "1.10");
    int logBottom = 0;
    w.answer = [&](QMessageBox& box) {
        const LogModel& log = w.form.Info1->Model();
        logBottom = w.form.Info1->mapToGlobal(QPoint(0, log.LineCount * log.CharHeight)).y();
        box.button(QMessageBox::Yes)->click();
    };
    w.Program();
    ASSERT_EQ(w.boxes.size(), 1u);
    const auto& box = w.boxes[0];
    EXPECT_EQ(box.text, "Continue ?");
    EXPECT_TRUE(box.detail.startsWith("Update ")) << box.detail.toStdString();
    EXPECT_TRUE(box.detail.contains("from 1.10")) << box.detail.toStdString();
    EXPECT_TRUE(box.detail.contains("to 2.04")) << box.detail.toStdString();
    EXPECT_EQ(box.title, "ISP");
    EXPECT_GE(box.frame.top(), logBottom);
    EXPECT_EQ(w.ctx.ExitCode, 6u);
    EXPECT_EQ(w.form.windowTitle(), "ISP");
}

// A pulled cable ends the session at once: no retry question, the last
// lines name the port and the partial image, and the title is the caption.
TEST(WindowSession, PulledCableIsNoticedAtOnceAndNamed) {
    WindowSession w("2.04", "1.10");
    std::optional<std::uint32_t> pulledAt;
    int percentAtPull = 0;
    w.pump.OnMessages([&] {
        const LogModel& log = w.form.Info1->Model();
        if (!pulledAt && log.BottomText().starts_with("Programming") && log.LastPercent >= 26) {
            w.line.lost = true;
            pulledAt = w.clock.TickMs();
            percentAtPull = log.LastPercent;
        }
    });
    w.Program();
    ASSERT_TRUE(pulledAt);
    EXPECT_LT(percentAtPull, 100);
    EXPECT_LE(w.clock.TickMs() - *pulledAt, 50u);
    const auto lines = w.Lines();
    ASSERT_GE(lines.size(), 4u);
    std::string log;
    for (const auto& l : lines) log += Trimmed(l) + "\n";
    EXPECT_NE(log.find("port COM1 lost\n"), std::string::npos) << log;
    EXPECT_NE(log.find("the device may hold a partial image\n"), std::string::npos) << log;
    EXPECT_NE(log.find("device left in ISP mode"), std::string::npos) << log;
    for (const auto& b : w.boxes)
        EXPECT_FALSE(b.text.contains(QStringLiteral("try again"))) << b.text.toStdString();
    EXPECT_EQ(w.form.windowTitle(), "ISP");
    EXPECT_EQ(w.rs.Selected(), "");  // the next Program command asks for the port
}

}  // namespace
}  // namespace isp::test
