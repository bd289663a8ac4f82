/*
 * Checks the update tool's user interfaces, the Qt main window and the terminal one, along with
 * the placement and text rules they share. Window tests build the form over a fake clock and an
 * in-memory serial line, push it between idle and busy with AllEnable and AllDisable, and read
 * back widget states, log pixels or session flags. Modal boxes are answered by a zero-delay timer
 * queued before the call that opens them, because that call does not return until the box closes.
 * Terminal tests feed typed input and capture output through memory files, which are closed before
 * the text is read. The program's own main sets up Qt before GoogleTest runs any of this.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <set>

#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/info_dialog.h"
#include "app/headless_ui.h"
#include "app/offered_ports.h"
#include "app/qt_ui.h"
#include "app/tispform.h"
#include "app/window_rules.h"
#include "common/fake_clock.h"
#include "common/version.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"
#include "tests/support/memory_file.h"

namespace isp {
namespace {

// A main window over a fresh context, as the program builds it.
struct Window {
    // The order of these members matters: they are built top to bottom and destroyed bottom to
    // top, and the later ones take references or pointers to the earlier ones. The context comes
    // last because it needs the clock, the pump and the Ui.
    FakeClock clock;
    FakePump pump{clock};
    MemorySerial serial;
    TZKRS ports{serial, clock, pump};
    TispFORM form{&ports};
    QtUi ui{form};
    IspContext ctx{clock, pump, ui};
    int programRuns = 0, infoShown = 0;
    std::string infoText;

    Window() {
        form.SetContext(&ctx);
        ctx.loader.LoadedNames = {"Keypad v1.02", "Panel main board v2.10"};
        TispFORM::Hooks h;
        // Stands in for a session: it counts the call and leaves the window busy, just as a
        // running session would, so a second Program key finds the button disabled.
        h.programCommand = [this] {
            ++programRuns;
            form.AllDisable(false);
        };
        // Keeps the text and opens no dialog. Without this hook the Info command opens a modal
        // TISP_INFO, which would block a test that has no timer ready to close it.
        h.showInfo = [this](const std::string& t) {
            ++infoShown;
            infoText = t;
        };
        form.SetHooks(h);
        form.Info1->ZKinit();
        form.show();
    }
    // The fields are filled by position in the tests' brace lists, so a change of order here must
    // be made in Now() and in each of those lists too.
    struct State {
        bool program, stop, info, man, donotscan, window;
    };
    // isEnabled() is the effective state: a disabled form makes its buttons report disabled as
    // well. isVisibleTo(&form) asks whether the box would show along with the form, so the answer
    // does not depend on the form being on screen.
    State Now() const {
        return {form.Iprogram->isEnabled(),
                form.Istop->isEnabled(),
                form.Iinfo->isEnabled(),
                form.CBman->isVisibleTo(&form),
                form.CBdonotscan->isVisibleTo(&form),
                form.isEnabled()};
    }
};

// Uses EXPECT and not ASSERT, so one wrong field does not hide the others; `what` names the row of
// the table that failed.
void ExpectState(const Window::State& s, const Window::State& want, const char* what) {
    EXPECT_EQ(s.program, want.program) << what;
    EXPECT_EQ(s.stop, want.stop) << what;
    EXPECT_EQ(s.info, want.info) << what;
    EXPECT_EQ(s.man, want.man) << what;
    EXPECT_EQ(s.donotscan, want.donotscan) << what;
    EXPECT_EQ(s.window, want.window) << what;
}

// Walks one window through its states in sequence, so each step also proves that the one before it
// is fully undone. The values read program, stop, info, man, donotscan, window.
TEST(MainWindow, IdleAndBusyStatesFollowTheTable) {
    Window w;
    w.ctx.session.OfferProgramChoice = true;
    w.form.AllEnable(false);
    ExpectState(w.Now(), {true, false, true, true, true, true}, "idle");
    EXPECT_EQ(w.form.Iprogram->PictureName(), "IA_prog");
    w.form.AllDisable(false);
    ExpectState(w.Now(), {false, true, false, false, false, true}, "busy manual");
    EXPECT_EQ(w.form.Istop->PictureName(), "IA_stop");
    // Automatic mode disables the whole form, so Stop reads as disabled here while it is enabled
    // in the manual busy state.
    w.form.AllDisable(true);
    ExpectState(w.Now(), {false, false, false, false, false, false}, "busy automatic");
    w.ctx.session.DeviceCode = 105;  // a USB HID device
    w.ctx.session.OfferProgramChoice = false;
    // Coming back from the disabled form must enable the window again. Both boxes stay hidden: one
    // because no program choice is offered, the other because of the device code.
    w.form.AllEnable(true);
    ExpectState(w.Now(), {true, false, true, false, false, true}, "idle, USB device");
}

TEST(MainWindow, StatusBarNamesTheVersionAndItsRelease) {
    Window w;
    const QString notice = w.form.StatusPanel0->text();
    // The expected text starts with a blank, which is part of the panel's text.
    EXPECT_EQ(notice.toStdString(), " Firmware update tool " + std::string(kToolVersion) +
                                        " - release " + std::string(kToolReleaseMonth));
}

TEST(MainWindow, BusyStatesClearTheStopFlags) {
    Window w;
    // Both flags are raised first, so the test fails if AllDisable leaves either as it was. A stop
    // left over from one session would otherwise reach the next.
    w.ctx.session.StopRequested = w.ctx.session.UserAborted = true;
    w.form.AllDisable(false);
    EXPECT_FALSE(w.ctx.session.StopRequested);
    EXPECT_FALSE(w.ctx.session.UserAborted);
}

TEST(MainWindow, KeysRunOnlyEnabledCommands) {
    Window w;
    w.form.AllEnable(false);
    QTest::keyClick(&w.form, Qt::Key_Escape);  // Stop is disabled while idle
    EXPECT_FALSE(w.ctx.session.StopRequested);
    // The programCommand hook runs inside this key press and calls AllDisable(false), so the
    // window is already busy when the next key arrives.
    QTest::keyClick(&w.form, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(w.programRuns, 1);
    QTest::keyClick(&w.form, Qt::Key_P, Qt::ControlModifier);  // busy: Program is disabled
    EXPECT_EQ(w.programRuns, 1);
    // The same key that did nothing while idle now works, since the busy state enabled Stop. It
    // raises both flags, the request and the record that the user aborted.
    QTest::keyClick(&w.form, Qt::Key_Escape);
    EXPECT_TRUE(w.ctx.session.StopRequested);
    EXPECT_TRUE(w.ctx.session.UserAborted);
    EXPECT_EQ(w.ctx.session.WaitCountdownMs, 0u);
    w.form.AllEnable(false);
    QTest::keyClick(&w.form, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(w.infoShown, 1);
    // The versions line up one blank after the longest name: "Panel main board" has 16 letters and
    // "Keypad" has 6, so 10 blanks of padding and 1 separator make 11.
    EXPECT_NE(w.infoText.find("\n  Keypad" + std::string(11, ' ') + "v1.02  \n"), std::string::npos)
        << w.infoText;
}

TEST(MainWindow, CloseIsRefusedWhileStopIsEnabled) {
    Window w;
    w.form.AllDisable(false);
    // The event is sent by hand so that its verdict can be read afterwards. A QCloseEvent starts
    // out accepted, so the refusal has to come from the form.
    QCloseEvent refused;
    QApplication::sendEvent(&w.form, &refused);
    EXPECT_FALSE(refused.isAccepted());
    w.form.AllEnable(false);
    QCloseEvent accepted;
    QApplication::sendEvent(&w.form, &accepted);
    EXPECT_TRUE(accepted.isAccepted());
}

// The window as main builds it: a context and no stand-ins. The Info command
// lists the programs the start-up scan found, the Program command runs the
// session, and a USB HID device hides the "Do not scan" box.
TEST(MainWindow, AsMainBuildsItTheCommandsReachTheContext) {
    FakeClock clock;
    FakePump pump{clock};
    MemorySerial serial;
    TZKRS ports{serial, clock, pump};
    TispFORM form{&ports};
    QtUi ui{form};
    IspContext ctx{clock, pump, ui};
    // The fixture above leaves this unset because its hook replaces the session; here the real
    // Program command runs against the context.
    ctx.ports = &ports;
    form.SetContext(&ctx);
    form.Info1->ZKinit();
    form.show();
    ctx.loader.LoadedNames = {"Keypad v1.02", "Panel main board v2.10"};

    QString shown;
    // Queued before IinfoClick(), it fires inside the dialog's own event loop. Capturing `shown`
    // by reference is fine because the click returns only after the dialog has closed, well within
    // this scope.
    QTimer::singleShot(0, [&shown] {
        auto* info = qobject_cast<TISP_INFO*>(QApplication::activeModalWidget());
        // With no info dialog open, `shown` stays empty and the expectations below fail with a
        // plain message in place of a null pointer crash.
        if (!info) return;
        shown = info->Linfo->text();
        info->accept();
    });
    form.IinfoClick();
    EXPECT_TRUE(shown.contains(QString::fromStdString("Keypad" + std::string(11, ' ') + "v1.02")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Panel main board v2.10"))) << shown.toStdString();

    // The session's Program command runs (it starts by forgetting the
    // region letter) and the window is idle again afterwards.
    ctx.session.RegionLetter = 'G';
    // The click returns only once the session is over, so the checks can follow directly. An
    // enabled Program button shows that the idle state was restored at the end.
    form.IprogramClick();
    EXPECT_EQ(ctx.session.RegionLetter, 0);
    EXPECT_TRUE(form.Iprogram->isEnabled());

    ctx.session.DeviceCode = 105;
    // AllDisable hides the box whatever the device is, so what is read after AllEnable is that
    // call's own decision for the current device code. The second round, with code 1, proves that
    // the box comes back.
    form.AllDisable(false);
    form.AllEnable(false);
    EXPECT_FALSE(form.CBdonotscan->isVisibleTo(&form));
    ctx.session.DeviceCode = 1;
    form.AllDisable(false);
    form.AllEnable(false);
    EXPECT_TRUE(form.CBdonotscan->isVisibleTo(&form));
}

// The low byte of the exit code decides: 4, 5 and 6 keep the port, 2 and 3 drop it. 5 + 256 * 'G'
// is 18181, a code with a letter in its second byte, and it must count as 5. An abort drops the
// port even with code 6.
TEST(MainWindow, PortStaysChosenOnlyAfterAResultWithoutStop) {
    struct Case {
        std::uint32_t exitCode;
        bool aborted, keeps;
    };
    for (const Case c :
         {Case{6, false, true}, Case{5 + 256 * 'G', false, true}, Case{4, false, true},
          Case{3, false, false}, Case{6, true, false}, Case{2, false, false}}) {
        // A new window for each case, so that neither the selection nor the flags carry over from
        // the last one.
        Window w;
        w.ports.SetSelected("COM3");
        w.ctx.ExitCode = c.exitCode;
        w.ctx.session.UserAborted = c.aborted;
        // Returning to idle is the step that keeps or drops the selection, so the exit code and
        // the abort flag must be set before it.
        w.form.AllEnable(true);
        EXPECT_EQ(w.ports.Selected() == "COM3", c.keeps) << c.exitCode << " " << c.aborted;
    }
}

TEST(MainWindow, LogMirrorsItsMessageInTheTitle) {
    Window w;
    w.ui.ZKadd("Writing: block 3");
    // The title takes the message only up to its colon, so "Writing: block 3" gives "Writing". The
    // status that ends the line takes the message off again.
    EXPECT_EQ(w.form.windowTitle(), "ISP - Writing");
    w.ui.ZKstatus("ok", 4, 0);
    EXPECT_EQ(w.form.windowTitle(), "ISP");
}

TEST(MainWindow, LogPaintsColouredCharacters) {
    Window w;
    // Clearing the log puts the new line in the top row, which is the only row the pixel loop
    // below scans.
    w.form.Info1->ZKclear();
    w.ui.ZKadd("X");
    w.ui.ZKstatus("EEEE", 4, 9);
    const auto& m = w.form.Info1->Model();
    const QImage& img = w.form.Info1->Bitmap();
    // Somewhere in the status field's cells there is a red pixel.
    bool red = false;
    // A status of width 4 fills the last four columns, so the scan starts at column Columns - 4.
    // One clearly red pixel is enough, as the shapes and smoothing of the letters depend on the
    // font.
    for (int x = (m.Columns - 4) * m.CharWidth; x < m.Columns * m.CharWidth; ++x)
        for (int y = 0; y < m.CharHeight; ++y) {
            const QColor c(img.pixel(x, y));
            red = red || (c.red() > 200 && c.green() < 60);
        }
    EXPECT_TRUE(red);
}

// A question is placed clear of the log lines it asks about, keeps the
// system's text as its first line with what a Yes does under it, and is
// titled with the window's caption, not the log's mirror of a percentage.
TEST(MainWindow, QuestionLeavesTheVersionLinesInView) {
    Window w;
    w.form.Info1->ZKclear();
    w.ui.ZKadd("Program version in hardware");
    w.ui.ZKstatus("v1.00 2025-06-02", 32, 0);
    w.ui.ZKadd("Program version in file");
    w.ui.ZKstatus("v2.00 2026-11-20", 32, 0);
    w.ui.ZKadd("Programming");
    w.ui.ZKprogress(26, 100, 1);  // the title now mirrors "26% - Programming"
    const auto& log = w.form.Info1->Model();
    // The lower edge of the last log line in screen coordinates, the same system as the box's
    // frameGeometry(). It is taken before the question opens.
    const int logBottom = w.form.Info1->mapToGlobal(QPoint(0, log.LineCount * log.CharHeight)).y();

    QString text, detail, title;
    QRect placed;
    // Everything is copied out before the click, because Yes ends the box's event loop and
    // Question() then returns.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        text = box->text();
        detail = box->informativeText();
        title = box->windowTitle();
        placed = box->frameGeometry();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(w.ui.Question("Continue ?", "Update Keypad from v1.00 to v2.00 ?",
                            MsgKind::Confirmation, MsgButtons::YesNo),
              MsgAnswer::Yes);
    EXPECT_EQ(text, "Continue ?");
    EXPECT_EQ(detail, "Update Keypad from v1.00 to v2.00 ?");
    EXPECT_EQ(title, "ISP");
    EXPECT_GE(placed.top(), logBottom);
    // The whole frame is compared, title bar included, against the part of the screen that is free
    // for windows.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(placed))
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
}

// The places are tried in order: under the log, right of the window, left of it, then as low as
// the screen allows. A gap of 4 pixels is kept from the log or the window's edge.
TEST(WindowRules, QuestionGoesUnderTheLogElseBesideTheWindow) {
    const ScreenBox screen{0, 0, 1280, 1024};
    const ScreenBox window{296, 100, 688, 350};
    struct Case {
        const char* what;
        ScreenBox screen, window;
        int logBottom, width, height;
        int left, top;
    };
    // First row: left is 296 + (688 - 300) / 2 = 490 and top is 250 + 4 = 254. Second: 954 + 120
    // passes 1024, so the box goes to 296 + 688 + 4 = 988. Third: the right side would end at
    // 1564, so left is 700 - 4 - 300 = 396. Fourth: neither side fits, so it is centred at 250
    // with top 600 - 120 = 480. Last: the window's top of 0 is raised to the screen's 40.
    const std::vector<Case> cases{
        {"under the last line, centred", screen, window, 250, 300, 120, 490, 254},
        {"no room under it: right of the window", screen, window, 950, 250, 120, 988, 100},
        {"no room on the right: left of it",
         {0, 0, 1280, 1024},
         {700, 100, 560, 350},
         950,
         300,
         120,
         396,
         100},
        {"no room anywhere: as low as it fits",
         {0, 0, 800, 600},
         {0, 0, 800, 560},
         560,
         300,
         120,
         250,
         480},
        {"beside, but never above the screen",
         {0, 40, 1280, 984},
         {296, 0, 688, 350},
         1000,
         250,
         100,
         988,
         40},
    };
    for (const Case& c : cases) {
        const ScreenBox b = QuestionPlace(c.screen, c.window, c.logBottom, c.width, c.height);
        EXPECT_EQ(b.left, c.left) << c.what;
        EXPECT_EQ(b.top, c.top) << c.what;
        EXPECT_EQ(b.width, c.width) << c.what;
    }
}

// The window's port list offers the system's ports and the paths given to
// it; what the open port says about itself is the system port's: a port
// that hung up is lost at once, so the session's wait ends then and there.
TEST(OfferedPorts, TheSystemPortTellsLossPresenceAndOpenErrors) {
    FakeClock clock;
    FakePump pump{clock};
    MemorySerial serial;
    serial.ports = {"/dev/ttyS0"};
    OfferedPortsBackend offered(serial);
    offered.AlsoOffer("/dev/ttyUSB7");
    TZKRS ports{offered, clock, pump};
    // The system's ports come first and the added path after them.
    EXPECT_EQ(offered.ListPorts(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB7"}));
    ports.SetSelected("/dev/ttyS0");
    // An ASSERT, since the loss checks below mean nothing unless a port is open.
    ASSERT_TRUE(ports.RSinit(1, 'N'));
    EXPECT_FALSE(ports.PortLost());
    // Only the port underneath is told of the loss; the answer has to travel up through the
    // offering backend to TZKRS.
    serial.lost = true;
    EXPECT_TRUE(ports.PortLost());
    // Presence is the system's: an offered path whose device went away is
    // not there.
    EXPECT_TRUE(offered.Present("/dev/ttyS0"));
    EXPECT_FALSE(offered.Present("/dev/ttyUSB7"));
    // The port is closed first, so the refusal below concerns a fresh open and not one that is
    // already in use.
    ports.RSdone();
    serial.refused = {"/dev/ttyS0"};
    EXPECT_FALSE(offered.Open("/dev/ttyS0", 115200, 'N'));
    EXPECT_EQ(offered.LastOpenError(), serial.LastOpenError());
}

// The band shades what is still to do; the step's word under it stays in
// the text colour, also where the text is light on a dark face (the mask
// alone would turn it into the band's grey).
TEST(MainWindow, ProgressBandKeepsTheLabelReadable) {
    Window w;
    QPalette dark = w.form.Info1->palette();
    dark.setColor(QPalette::Button, QColor(40, 40, 40));
    dark.setColor(QPalette::ButtonText, QColor(250, 250, 250));
    w.form.Info1->setPalette(dark);
    // Run again after the palette change, so that the log is set up with the dark colours in
    // place.
    w.form.Info1->ZKinit();
    w.ui.ZKadd("Programming");
    w.ui.ZKprogress(12, 100, 1);
    const auto& m = w.form.Info1->Model();
    const QImage& img = w.form.Info1->Bitmap();
    // The band covers what is still to do, so at 12 % it starts 12 hundredths of the way across
    // and runs to the right.
    const int bandFrom = w.form.Info1->width() * 12 / 100;
    // "Programming" has 11 letters, one cell each.
    const int labelEnd = 11 * m.CharWidth;
    // If a wide log or a narrow font put the band's start past the word, the loop below would look
    // at no pixels at all and its failure would mislead.
    ASSERT_LT(bandFrom, labelEnd);  // the band starts inside the word
    int light = 0;
    // Counts bright pixels in the part of the word that lies under the band, leaving out the
    // cell's top and bottom rows. The text is at 250 and the face at 40, so a lightness above 200
    // can only come from letters that kept their colour.
    for (int x = bandFrom; x < labelEnd; ++x)
        for (int y = 1; y < m.CharHeight - 1; ++y)
            light += QColor(img.pixel(x, y)).lightness() > 200;
    EXPECT_GT(light, 3) << "the letters under the band are gone";
}

// The top is 200 pixels above the centred position: (1080 - 356) / 2 - 200 = 162 and (768 - 356) /
// 2 - 200 = 6. At 600 that gives -78, which becomes 0. The left is plainly centred, (1920 - 700) /
// 2 = 610, and is held at 0 when the window is wider than the screen.
TEST(WindowRules, TopSitsAboveTheCentreButNeverOffScreen) {
    EXPECT_EQ(MainWindowTop(1080, 356), 162);
    EXPECT_EQ(MainWindowTop(768, 356), 6);
    EXPECT_EQ(MainWindowTop(600, 356), 0);
    EXPECT_EQ(MainWindowLeft(1920, 700), 610);
    EXPECT_EQ(MainWindowLeft(600, 700), 0);
}

// The name in brackets, without its padding, must equal the whole carried name. "Zone expander 2
// v1.00" sorts before "Zone expander v2.03" in the set, so a match on the beginning alone would
// give the first line v1.00. Blanks after the carried version are dropped, and a line with no
// carried program gives an empty string.
TEST(WindowRules, CarriedVersionOfAnExpanderLine) {
    const std::set<std::string> carried{"Keypad v3.00", "Zone expander v2.03 2022-01-10   ",
                                        "Zone expander 2 v1.00"};
    struct Case {
        std::string line, version;
    };
    for (const Case& c : {
             Case{"0x0003 (Zone expander  ):  v1.02 2012-05-14", "v2.03 2022-01-10"},
             Case{"0x0004 (Zone expander 2):  ???", "v1.00"},
             Case{"0x0005 (Output expander):  v1.00", ""},
             Case{"0x0009 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", ""},
             Case{"0x000A (UNKNOWN TYPE 77)", ""},
             Case{"", ""},
         })
        EXPECT_EQ(CarriedVersion(c.line, carried), c.version) << c.line;
}

TEST(WindowRules, InfoTextLinesUpTheVersions) {
    // "ab" is padded to the width of "abcd" before its version, while a name without a version
    // stands alone. Each line has two blanks on either side, and an empty list still gives the
    // opening line break.
    EXPECT_EQ(InfoText({"ab v1", "abcd v2", "none"}), "\n  ab   v1  \n  abcd v2  \n  none  \n");
    EXPECT_EQ(InfoText({}), "\n");
}

TEST(HeadlessUi, PrintsEachLineOnceItIsComplete) {
    char buf[4096] = {};
    test::MemoryFile outFile(buf, sizeof buf, "w");
    std::FILE* out = outFile.get();
    {
        FakeClock clock;
        HeadlessUi ui(out, nullptr, false, false, clock);
        ui.ZKadd("Erasing");
        ui.ZKprogress(50, 100, 1);
        ui.ZKstatus("ok", 4, 0);
        EXPECT_EQ(std::string(buf), "");  // nothing until the line is done
        ui.ZKadd("Continue ?");
        // There is no input stream and the terminal is not interactive, so the question answers
        // itself with No, and that answer is printed too.
        EXPECT_EQ(ui.Message("Continue ?", MsgKind::Confirmation, MsgButtons::YesNo),
                  MsgAnswer::No);
    }
    // Closing flushes what stdio still holds, so the buffer is complete only from here on. The Ui
    // is already gone by then, as it writes to this stream.
    outFile.Close();
    const std::string text(buf);
    // A line is 84 columns wide: 7 letters, 73 blanks, then "ok" set to the right in its field of
    // 4. The 50 % shown in between leaves no trace.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Erasing" + std::string(84 - 7 - 4, ' ') + "  ok");
    EXPECT_NE(text.find("Continue ? [y/N] No"), std::string::npos) << text;
}

TEST(HeadlessUi, PortAndCardAddressFromTheTerminal) {
    struct Case {
        const char* input;
        bool interactive;
        std::optional<std::string> port;
        std::optional<int> address;  // asked second, preselected 3
    };
    // The two questions read one line each from the same input. An empty line keeps the
    // preselected 3, "auto" gives 255, and 16 is not taken as an address. An empty answer to the
    // port question chooses no port, as nothing is preselected there.
    const std::vector<Case> cases{
        {"/dev/pts/7\n12\n", true, "/dev/pts/7", 12},
        {"COM3\n\n", true, "COM3", 3},
        {"COM3\nauto\n", true, "COM3", 255},
        {"COM3\n16\n", true, "COM3", std::nullopt},
        {"\n", true, std::nullopt, std::nullopt},
        {"COM3\n5\n", false, std::nullopt, std::nullopt},  // not a terminal: Cancel
    };
    for (const Case& c : cases) {
        char outBuf[1024] = {};
        std::string inText = c.input;
        test::MemoryFile outFile(outBuf, sizeof outBuf, "w");
        std::FILE* out = outFile.get();
        test::MemoryFile inFile(inText.data(), inText.size(), "r");
        std::FILE* in = inFile.get();
        {
            FakeClock clock;
            HeadlessUi ui(out, in, false, c.interactive, clock);
            EXPECT_EQ(ui.ChoosePort(PortOptions{}), c.port) << c.input;
            EXPECT_EQ(ui.ChooseCardAddress(3), c.address) << c.input;
            EXPECT_FALSE(ui.ManualProgramChoice());
        }
        inFile.Close();
        outFile.Close();
        // The question is printed in all cases, even where no answer can be read.
        EXPECT_NE(std::string(outBuf).find("Choose port"), std::string::npos);
    }
}

// On Windows the port question takes a port's own name as the command line
// does; a number picks the list's line, or names COMn when no list is shown.
TEST(HeadlessUi, ThePortQuestionTakesWindowsNames) {
    struct Case {
        const char* input;
        bool windows, listed;
        std::optional<std::string> port;
    };
    // With Windows names, "com5" is put in capitals and the device prefix is taken off COM12,
    // while "COM77x" is no port name and stays as typed. "2" means the second listed port, COM5.
    // Without Windows names, "com5" is left alone.
    const std::vector<Case> cases{
        {"com5\n", true, true, "COM5"},
        {"\\\\.\\COM12\n", true, true, "COM12"},
        {"2\n", true, true, "COM5"},
        {"5\n", true, false, "COM5"},
        {"COM77x\n", true, false, "COM77x"},
        {"com5\n", false, false, "com5"},
        {"/dev/ttyUSB0\n", false, true, "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        char outBuf[1024] = {};
        std::string inText = c.input;
        test::MemoryFile outFile(outBuf, sizeof outBuf, "w");
        test::MemoryFile inFile(inText.data(), inText.size(), "r");
        {
            FakeClock clock;
            HeadlessUi ui(outFile.get(), inFile.get(), false, true, clock);
            ui.windowsPortNames = c.windows;
            if (c.listed)
                ui.systemPorts = [] {
                    std::vector<PortFacts> ports(2);
                    ports[0].name = "COM1";
                    ports[1].name = "COM5";
                    return ports;
                };
            EXPECT_EQ(ui.ChoosePort(PortOptions{}), c.port) << c.input;
        }
        inFile.Close();
        outFile.Close();
    }
}

// --expanders in the window: the choice is made without the dialog; an
// address that holds no expander that can be updated cancels it.
TEST(QtUi, ExpanderPresetChoosesWithoutTheDialog) {
    Window w;
    // Attached so that the test can prove it stays hidden and empty; the preset has to be handled
    // before the dialog is touched.
    TISP_EXP dialog(&w.form);
    w.ui.expanderDialog = &dialog;
    const std::vector<ExpanderChoiceLine> lines{
        {"0x0003 (zone expander  ):  v1.02", 3, true, true},
        {"0x0007 (output expander):  ???", 7, true, true},
        {"0x0009 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", 9, false, false}};
    using Marks = std::optional<std::vector<bool>>;
    // The marks follow the order of the lines, not the addresses: address 7 is the second line.
    // "All" passes over the line that cannot be chosen, but naming its address 9 cancels the whole
    // choice, even with a good 7 beside it. So does 12, which is not in the list.
    const std::vector<std::pair<ExpanderPreset, Marks>> cases{
        {{true, {}}, std::vector<bool>{true, true, false}},
        {{false, {7}}, std::vector<bool>{false, true, false}},
        {{false, {7, 9}}, std::nullopt},
        {{false, {12}}, std::nullopt},
    };
    for (const auto& [preset, marks] : cases) {
        w.ui.expanderPreset = preset;
        EXPECT_EQ(w.ui.ChooseExpanders(lines), marks);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.CLBexp->count(), 0);  // never filled
    }
}

TEST(HeadlessUi, ExpanderChoice) {
    const std::vector<ExpanderChoiceLine> lines{
        {"0x0003 (zone expander  ):  v1.02 2012-05-14   ", 3, true, true},
        {"0x0007 (output expander):  ???", 7, true, false},
        {"0x0009 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", 9, false, false}};
    using Marks = std::optional<std::vector<bool>>;
    struct Case {
        const char* what;
        const char* input;
        bool interactive, automatic;
        std::optional<ExpanderPreset> preset;
        Marks marks;
    };
    // Typed numbers are positions in the list while the preset holds addresses, so "2" and
    // "--expanders 7" choose the same line. A typed 7 is past the end of the list and brings the
    // question up again. A typed 3 is passed over because that line is disabled, yet a preset
    // naming its address cancels.
    const std::vector<Case> cases{
        {"Enter takes the marks", "\n", true, false, {}, std::vector<bool>{true, false, false}},
        {"all", "ALL\n", true, false, {}, std::vector<bool>{true, true, false}},
        {"none", "none\n", true, false, {}, std::vector<bool>{false, false, false}},
        {"a number", "2\n", true, false, {}, std::vector<bool>{false, true, false}},
        {"numbers, a disabled one ignored",
         "3, 2 1\n",
         true,
         false,
         {},
         std::vector<bool>{true, true, false}},
        {"asked again after nonsense",
         "x\n7\n2\n",
         true,
         false,
         {},
         std::vector<bool>{false, true, false}},
        {"end of input", "", true, false, {}, std::nullopt},
        {"not a terminal", "2\n", false, false, {}, std::nullopt},
        {"automatic mode takes the marks",
         "",
         false,
         true,
         {},
         std::vector<bool>{true, false, false}},
        {"--expanders all", "", false, true, ExpanderPreset{true, {}},
         std::vector<bool>{true, true, false}},
        {"--expanders 7", "", false, false, ExpanderPreset{false, {7}},
         std::vector<bool>{false, true, false}},
        {"--expanders naming a conflict", "", false, false, ExpanderPreset{false, {3, 9}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        char outBuf[4096] = {};
        std::string inText = c.input;
        test::MemoryFile outFile(outBuf, sizeof outBuf, "w");
        std::FILE* out = outFile.get();
        test::MemoryFile inFile(inText.data(), inText.size(), "r");
        // Empty input is handed over as no stream at all, so these cases also cover a program
        // started without any input.
        std::FILE* in = inText.empty() ? nullptr : inFile.get();
        // Declared outside the block so that the result outlives the Ui, which has to go before
        // its streams are closed.
        Marks got;
        {
            FakeClock clock;
            HeadlessUi ui(out, in, false, c.interactive, clock);
            ui.expanderPreset = c.preset;
            ui.automatic = [&c] { return c.automatic; };
            got = ui.ChooseExpanders(lines);
        }
        inFile.Close();
        outFile.Close();
        EXPECT_EQ(got, c.marks) << c.what;
        const std::string text(outBuf);
        // The list is printed without the trailing blanks, marks in front.
        EXPECT_NE(text.find("    1  [x] 0x0003 (zone expander  ):  v1.02 2012-05-14\n"),
                  std::string::npos)
            << c.what << "\n"
            << text;
        EXPECT_NE(text.find("    3      0x0009 (ADDRESS CONFLICT"), std::string::npos) << c.what;
    }
}

TEST(HeadlessUi, TextInputFromTheTerminal) {
    struct Case {
        const char* input;
        bool interactive;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases{
        {"77\n", true, "77"},
        {"\n", true, "4660"},           // Enter keeps the value shown
        {"77\n", false, std::nullopt},  // not a terminal: Cancel
    };
    for (const Case& c : cases) {
        char outBuf[1024] = {};
        std::string inText = c.input;
        test::MemoryFile outFile(outBuf, sizeof outBuf, "w");
        std::FILE* out = outFile.get();
        test::MemoryFile inFile(inText.data(), inText.size(), "r");
        std::FILE* in = inFile.get();
        {
            FakeClock clock;
            HeadlessUi ui(out, in, false, c.interactive, clock);
            EXPECT_EQ(ui.InputText("Serial number", "Enter new serial number:", "4660"), c.answer)
                << c.input;
        }
        inFile.Close();
        outFile.Close();
        // The value in square brackets is what Enter would keep. The prompt appears even when the
        // answer is Cancel.
        EXPECT_NE(std::string(outBuf).find("Serial number - Enter new serial number: [4660]"),
                  std::string::npos)
            << outBuf;
    }
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) {
    // Widget tests never need a display, also when CTest lists them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the platform is set, since Qt reads it here, and before any test, since
    // widgets need an application object. It also removes Qt's own options from argv before
    // GoogleTest looks at the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
