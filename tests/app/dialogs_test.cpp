#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/address_dialog.h"
#include "app/dialogs/choice_dialog.h"
#include "app/dialogs/expander_dialog.h"
#include "app/dialogs/info_dialog.h"
#include "app/dialogs/port_dialog.h"
#include "app/dialogs/port_list_view.h"
#include "app/offered_ports.h"
#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "link/tzkrs.h"
#include "modal_script.h"

namespace isp {
namespace {

using test::ModalScript;

// ---- Port dialog ----

class PortDialog : public ::testing::Test {
  protected:
    // Port buttons 1..count that are checked, by port name.
    std::vector<std::string> CheckedPorts() const {
        std::vector<std::string> out;
        // Button 0 is "none", so the ports start at 1, and an empty result means no port is
        // checked.
        for (int i = 1; i <= rs.Count(); ++i) {
            // Each call also compares the button with the list's own flag, so every test that uses
            // this helper checks that the two agree.
            const bool model = rs.Buttons()[static_cast<std::size_t>(i)].checked;
            EXPECT_EQ(dialog->ZKRS->Button(i)->isChecked(), model) << "view and list disagree";
            if (model) out.push_back(rs.Name(i));
        }
        return out;
    }
    void ClickPort(const std::string& name) {
        // Clicks by name because a rescan can move a port to another button. A name that is not
        // listed clicks nothing.
        for (int i = 1; i <= rs.Count(); ++i)
            if (rs.Name(i) == name) dialog->ZKRS->Button(i)->click();
    }

    // Members are built in this order and destroyed in reverse: rs refers to line, clock and pump,
    // and the dialog refers to rs, so the dialog must stay last.
    MemorySerial line = [] {
        MemorySerial m;
        m.ports = {"COM1", "COM3"};
        return m;
    }();
    FakeClock clock;
    FakePump pump{clock};
    TZKRS rs{line, clock, pump};
    bool doNotScan = false;
    std::unique_ptr<TISP_RS> dialog = [this] {
        auto d = std::make_unique<TISP_RS>(rs, nullptr);
        // The dialog asks through a callback, so a test can flip doNotScan after the dialog is
        // built.
        d->SetDoNotScanSource([this] { return doNotScan; });
        return d;
    }();
};

TEST_F(PortDialog, CreationListsWithoutOpeningAnyPort) {
    EXPECT_EQ(line.Opens(), 0);
    // "none" plus the two ports of the fixture.
    ASSERT_EQ(dialog->ZKRS->ButtonCount(), 3);
    EXPECT_EQ(dialog->ZKRS->Button(0)->text(), "&none");
    // In Qt the '&' marks the accelerator, so this button answers to Alt+1.
    EXPECT_EQ(dialog->ZKRS->Button(1)->text(), "COM&1");
    EXPECT_TRUE(dialog->ZKRS->Button(0)->isChecked());
    // isVisibleTo tells whether the box would show along with the dialog; isVisible would be false
    // here anyway, since the dialog itself is not shown.
    EXPECT_FALSE(dialog->CBdirectRS->isVisibleTo(dialog.get()));
    EXPECT_EQ(dialog->windowTitle(), "Choose port");
    EXPECT_EQ(dialog->size(), QSize(280, 172));
}

TEST_F(PortDialog, OkOnlyForAnEnabledCheckedPort) {
    line.refused = {"COM3"};
    dialog->FormShow();
    EXPECT_EQ(line.Opens(), 1);  // COM1 opened by the probe, COM3 refused
    EXPECT_FALSE(line.IsOpen());
    EXPECT_TRUE(dialog->ZKRS->Button(1)->isEnabled());
    EXPECT_FALSE(dialog->ZKRS->Button(2)->isEnabled());
    // COM1 is usable, but "none" is still the checked button, so there is nothing to accept yet.
    EXPECT_FALSE(dialog->Bok->isEnabled());
    ClickPort("COM1");
    EXPECT_EQ(rs.Selected(), "COM1");
    EXPECT_TRUE(dialog->Bok->isEnabled());
    dialog->ZKRS->Button(0)->click();
    EXPECT_TRUE(rs.Selected().empty());
    EXPECT_FALSE(dialog->Bok->isEnabled());
}

TEST_F(PortDialog, RescanKeepsTheChoiceWhileThePortExists) {
    dialog->FormShow();
    ClickPort("COM3");
    // The new list has more ports in another order, so a choice remembered by button number
    // instead of by name could land on a different port.
    line.ports = {"COM3", "COM2", "COM1", "COM13"};  // COM3's accelerator moves
    dialog->Bscan->click();
    EXPECT_EQ(CheckedPorts(), std::vector<std::string>{"COM3"});
    EXPECT_FALSE(rs.Buttons()[0].checked);
    EXPECT_EQ(rs.Selected(), "COM3");
    EXPECT_TRUE(dialog->Bok->isEnabled());
}

TEST_F(PortDialog, RescanDropsAVanishedPort) {
    dialog->FormShow();
    ClickPort("COM3");
    ASSERT_TRUE(dialog->Bok->isEnabled());
    line.ports = {"COM1"};
    dialog->Bscan->click();
    EXPECT_TRUE(CheckedPorts().empty());
    EXPECT_TRUE(rs.Selected().empty());
    EXPECT_FALSE(dialog->Bok->isEnabled());
    // Only "none" and COM1 are left.
    ASSERT_EQ(dialog->ZKRS->ButtonCount(), 2);
}

TEST_F(PortDialog, RescanKeepsAPortThatNowRefusesButWithoutOk) {
    dialog->FormShow();
    ClickPort("COM3");
    // COM3 is still listed but no longer opens: the choice survives the rescan, and only OK is
    // withheld.
    line.refused = {"COM3"};
    dialog->Bscan->click();
    EXPECT_EQ(CheckedPorts(), std::vector<std::string>{"COM3"});
    EXPECT_FALSE(dialog->Bok->isEnabled());
}

TEST_F(PortDialog, DoNotScanOpensNothingAndHidesScan) {
    doNotScan = true;
    // A probe would disable COM3, so its enabled button below shows that none was made.
    line.refused = {"COM3"};
    dialog->show();  // showing runs FormShow
    EXPECT_EQ(line.Opens(), 0);
    EXPECT_FALSE(dialog->Bscan->isVisible());
    EXPECT_TRUE(dialog->ZKRS->Button(2)->isEnabled());  // not probed: all usable
    dialog->hide();
    doNotScan = false;
    dialog->show();
    EXPECT_TRUE(dialog->Bscan->isVisible());
    // The second showing does probe: COM1 opens and counts, while the refused COM3 does not.
    EXPECT_EQ(line.Opens(), 1);
    dialog->hide();
}

TEST_F(PortDialog, ArrowKeysAndAcceleratorsChooseAPort) {
    dialog->show();
    // Focus needs an active window, and the events have to be processed before the focus can be
    // checked.
    QApplication::setActiveWindow(dialog.get());
    QApplication::processEvents();
    // Showing focuses the checked button; from there an arrow key moves the check.
    EXPECT_TRUE(dialog->ZKRS->Button(0)->hasFocus());
    QTest::keyClick(dialog->ZKRS->Button(0), Qt::Key_Down);
    EXPECT_EQ(rs.Selected(), "COM1");
    // The key goes to button 1 because the previous arrow moved the choice there.
    QTest::keyClick(dialog->ZKRS->Button(1), Qt::Key_Down);
    EXPECT_EQ(rs.Selected(), "COM3");
    EXPECT_TRUE(dialog->Bok->isEnabled());
    // The accelerator presses its button (the click completes a moment later).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::AltModifier);
    EXPECT_TRUE(dialog->ZKRS->Button(1)->isDown());
    EXPECT_TRUE(dialog->ZKRS->Button(1)->hasFocus());
    EXPECT_TRUE(QApplication::activeWindow() == dialog.get());
    dialog->hide();
}

TEST_F(PortDialog, LongDevicePathsShowWithoutTheirDirectory) {
    line.ports = {"/dev/ttyUSB0", "/dev/ttyS0"};
    dialog->FormShow();
    // The buttons come in sorted order, not in the order the line gave. Both names end in 0, and
    // only the first gets it as accelerator, so the second shows no '&'.
    EXPECT_EQ(dialog->ZKRS->Button(1)->text(), "ttyS&0");
    EXPECT_EQ(dialog->ZKRS->Button(2)->text(), "ttyUSB0");
    EXPECT_EQ(dialog->ZKRS->Button(2)->toolTip(), "/dev/ttyUSB0");
    ClickPort("/dev/ttyUSB0");
    // The short text is for display only; the selection keeps the full path, which is what opens
    // the port.
    EXPECT_EQ(rs.Selected(), "/dev/ttyUSB0");
}

TEST_F(PortDialog, HiddenOptionsAreUncheckedExceptRestart) {
    // Everything is ticked first, so a cleared box below can only come from ShowOptions.
    for (QCheckBox* box : {dialog->CBslow, dialog->CBrst, dialog->CBrs485, dialog->CBdirectRS})
        box->setChecked(true);
    dialog->ShowOptions({false, false, false, false});
    const PortOptions after = dialog->Options();
    EXPECT_FALSE(after.slow);
    // Restart keeps its tick although its box is hidden, unlike the other three.
    EXPECT_TRUE(after.restart);
    EXPECT_FALSE(after.rs485);
    EXPECT_FALSE(after.direct);
    EXPECT_FALSE(dialog->CBrst->isVisibleTo(dialog.get()));
    dialog->ShowOptions({true, true, true, true});
    EXPECT_TRUE(dialog->CBdirectRS->isVisibleTo(dialog.get()));
}

TEST_F(PortDialog, CancelForgetsThePortAndTheSpeedOptions) {
    dialog->FormShow();
    ClickPort("COM3");
    dialog->CBslow->setChecked(true);
    dialog->CBrst->setChecked(true);
    dialog->CBrs485->setChecked(true);
    dialog->CancelChoice();
    EXPECT_TRUE(rs.Selected().empty());
    EXPECT_TRUE(dialog->ZKRS->Button(0)->isChecked());
    EXPECT_TRUE(CheckedPorts().empty());
    EXPECT_FALSE(dialog->Bok->isEnabled());
    EXPECT_FALSE(dialog->Options().slow);
    EXPECT_FALSE(dialog->Options().restart);
    // RS-485 was ticked like the other two, but cancelling leaves it alone.
    EXPECT_TRUE(dialog->Options().rs485);
}

TEST_F(PortDialog, OkAndCancelCloseTheModalShowing) {
    {
        // The inner block ends this script before the second one is attached to the same dialog.
        ModalScript script(*dialog, {[this](QDialog&) {
            ClickPort("COM1");
            QTest::keyClick(dialog.get(), Qt::Key_Return);
        }});
        EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    }
    // Accepting keeps the port chosen during the showing.
    EXPECT_EQ(rs.Selected(), "COM1");
    ModalScript script(*dialog, {[](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }});
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
}

// A port typed by hand: Enter takes it into the list and chooses it, a name
// that is not there is refused beside the field, and neither closes the
// dialog; the buttons stay where they are.
TEST_F(PortDialog, TypedPortIsListedAndChosen) {
    std::vector<std::string> offered;
    dialog->SetTypedPortSink([this, &offered](const std::string& name) {
        if (name != "/dev/ttyUSB9") return false;
        line.ports.push_back(name);  // an adapter the system does not list by itself
        offered.push_back(name);
        return true;
    });
    ModalScript script(*dialog, {[this](QDialog& d) {
        dialog->EDpath->setFocus();
        QTest::keyClicks(dialog->EDpath, "/dev/nothing");
        QTest::keyClick(dialog->EDpath, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(dialog->Lpath->text().contains("No such"));
        EXPECT_FALSE(dialog->Bok->isEnabled());
        dialog->EDpath->clear();
        QTest::keyClicks(dialog->EDpath, "/dev/ttyUSB9");
        QTest::keyClick(dialog->EDpath, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(CheckedPorts(), std::vector<std::string>{"/dev/ttyUSB9"});
        EXPECT_TRUE(dialog->Bok->isEnabled());
        dialog->Bok->click();
    }});
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_EQ(offered, std::vector<std::string>{"/dev/ttyUSB9"});
    EXPECT_EQ(rs.Selected(), "/dev/ttyUSB9");
    EXPECT_EQ(dialog->Bok->geometry(), QRect(124, 139, 53, 25));
    EXPECT_EQ(dialog->Bcancel->geometry(), QRect(184, 139, 88, 25));
    EXPECT_EQ(dialog->Bscan->geometry(), QRect(14, 139, 98, 25));
}

// What may be typed: a device path (or COM name) that is there now.
TEST(OfferedPorts, TypedNamesAreCheckedBeforeTheyAreOffered) {
    MemorySerial serial;
    serial.ports = {"/dev/ttyS0", "/dev/ttyUSB3"};
    OfferedPortsBackend offered(serial);
    struct Case {
        std::string name;
        bool taken;
    };
    for (const Case& c :
         {Case{"/dev/ttyUSB3", true}, Case{"ttyUSB3", false}, Case{"/dev/absent", false},
          Case{std::string("/dev/tty\nS0"), false}, Case{std::string("/dev/ttyS0\0x", 12), false},
          Case{"/" + std::string(300, 'a'), false}})
        EXPECT_EQ(offered.OfferTyped(c.name), c.taken) << c.name;
}

// ---- Choice dialog ----

TEST(ChoiceDialog, LinesAreSortedByTextAndKeepTheirNumbers) {
    TISP_CH dialog(nullptr);
    dialog.Fill("Choose device", "Unknown program in file. Please choose device to continue.",
                {{"zone expander", 7}, {"Keypad", 3}, {"alarm panel", 12}, {"keypad", 4}});
    const QComboBox& box = *dialog.CBhardware;
    ASSERT_EQ(box.count(), 4);
    // Case is ignored: a plain byte order would put "Keypad" before "alarm panel". The two keypad
    // lines differ only in case and stay in the order given, 3 before 4.
    const std::vector<std::pair<QString, int>> expected{
        {"alarm panel", 12}, {"Keypad", 3}, {"keypad", 4}, {"zone expander", 7}};
    for (int i = 0; i < box.count(); ++i) {
        EXPECT_EQ(box.itemText(i), expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(box.itemData(i).toInt(), expected[static_cast<std::size_t>(i)].second);
    }
    // No line is preselected, so the user has to choose one before there is a result.
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(dialog.windowTitle(), "Choose device");
    EXPECT_FALSE(dialog.Selected().has_value());
}

TEST(ChoiceDialog, ShownAgainUntilOkWithALine) {
    TISP_CH dialog(nullptr);
    ModalScript script(dialog, {[](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); },
                                [](QDialog& d) {
                                    auto& ch = static_cast<TISP_CH&>(d);
                                    ch.CBhardware->setCurrentIndex(1);
                                    ch.Bok->click();
                                }});
    const auto chosen =
        dialog.Choose("Choose device", "Unknown program in file. Please choose device to continue.",
                      {{"device B", 2}, {"device A", 1}});
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(script.Showings(), 2);
    EXPECT_FALSE(script.Overran());
}

// The program choice opens on program 1, wherever its line sorts: Enter
// takes it. The texts stay the system's own.
TEST(ChoiceDialog, ProgramChoiceStartsOnTheFirstProgram) {
    TISP_CH dialog(nullptr);
    ModalScript script(dialog, {[](QDialog& d) {
                           auto& ch = static_cast<TISP_CH&>(d);
                           EXPECT_EQ(ch.CBhardware->currentText(), " 1: Zone expander v2.01");
                           QTest::keyClick(&d, Qt::Key_Return);
                       }});
    const auto chosen = dialog.Choose(
        "Choose program", "File contains several programs. Please choose program to use.",
        {{" 2: Keypad v3.04", 2}, {" 1: Zone expander v2.01", 1}, {"10: Alarm panel v1.00", 10}});
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(script.Showings(), 1);
    EXPECT_EQ(dialog.windowTitle(), "Choose program");
    EXPECT_EQ(dialog.STinfo->text(),
              "File contains several programs. Please choose program to use.");
    // The buttons where the dialog's geometry puts them.
    EXPECT_EQ(dialog.Bok->geometry(), QRect(200, 128, 88, 25));
    EXPECT_EQ(dialog.Bcancel->geometry(), QRect(183, 168, 121, 25));
}

TEST(ChoiceDialog, EscapeOrCancelGivesNoResult) {
    TISP_CH dialog(nullptr);
    for (const bool useEscape : {true, false}) {
        ModalScript script(dialog, {[useEscape](QDialog& d) {
                               auto& ch = static_cast<TISP_CH&>(d);
                               // A line is chosen first, so the missing result comes from
                               // cancelling and not from an empty choice.
                               ch.CBhardware->setCurrentIndex(0);
                               if (useEscape)
                                   QTest::keyClick(&d, Qt::Key_Escape);
                               else
                                   ch.Bcancel->click();
                           }});
        EXPECT_FALSE(dialog.Choose("Choose device", "?", {{"a", 1}}).has_value());
        // Cancelling ends it at once, while OK without a line shows the dialog again.
        EXPECT_EQ(script.Showings(), 1);
    }
}

// ---- Address dialog ----

TEST(AddressDialog, AutoThenZeroToFifteenWithPreselection) {
    TISP_ADR dialog(nullptr);
    dialog.Fill(7);
    // "auto" and the sixteen addresses 0 to 15, so address n sits at index n + 1.
    ASSERT_EQ(dialog.CBadr->count(), 17);
    EXPECT_EQ(dialog.CBadr->itemText(0), "auto");
    EXPECT_EQ(dialog.CBadr->itemData(0).toInt(), 255);
    EXPECT_EQ(dialog.CBadr->itemText(16), "15");
    EXPECT_EQ(dialog.CBadr->itemData(16).toInt(), 15);
    // Address 7 is found by its number; the line at index 7 holds address 6.
    EXPECT_EQ(dialog.Selected(), 7);

    ModalScript script(dialog, {[](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }});
    // Return accepts the preselected "auto", whose 255 is a real result and not the empty one that
    // Escape gives.
    EXPECT_EQ(dialog.Choose(255), 255);
}

// Caption and prompt say what the list of "auto", "0".."15" is for.
TEST(AddressDialog, CaptionAndPromptOverTheList) {
    TISP_ADR dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Choose card address");
    EXPECT_FALSE(dialog.STprompt->text().isEmpty());
    EXPECT_TRUE(dialog.STprompt->isVisibleTo(&dialog));
    EXPECT_LE(dialog.STprompt->geometry().bottom(), dialog.CBadr->geometry().top());
    EXPECT_TRUE(dialog.rect().contains(dialog.STprompt->geometry()));
    EXPECT_EQ(dialog.STprompt->buddy(), dialog.CBadr);
}

TEST(AddressDialog, EscapeGivesNoResult) {
    TISP_ADR dialog(nullptr);
    ModalScript script(dialog, {[](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }});
    // The preselected 3 must not leak out as a result.
    EXPECT_FALSE(dialog.Choose(3).has_value());
}

// ---- Expander choice ----

std::vector<ExpanderLine> SampleExpanders() {
    // The last two fields are enabled and checked, and the four lines cover all their
    // combinations. The fourth, disabled but checked, shows whether a button wrongly touches
    // disabled lines.
    return {{"0x0001 (zone expander): v1.02", 1, true, true},
            {"0x0002 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", 2, false, false},
            {"0x0003 (output expander): v2.00", 3, true, false},
            {"0x0004 (UNKNOWN TYPE 77)", 4, false, true}};
}

TEST(ExpanderDialog, AllAndNoneTouchOnlyEnabledLines) {
    TISP_EXP dialog(nullptr);
    dialog.Fill(SampleExpanders());
    auto checks = [&] {
        std::vector<bool> out;
        for (const auto& l : dialog.Lines()) out.push_back(l.checked);
        return out;
    };
    dialog.Ball->click();
    // Only the third line changes: the first was already checked, and the second is disabled.
    EXPECT_EQ(checks(), (std::vector<bool>{true, false, true, true}));
    dialog.Bnone->click();
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, false, true}));
    // The fourth line is still checked, but it is disabled and so does not count.
    EXPECT_FALSE(dialog.AnyEnabledChecked());
    EXPECT_EQ(dialog.EnabledCount(), 2);
    // Disabled lines cannot be ticked by the user either.
    EXPECT_FALSE(dialog.CLBexp->item(1)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(dialog.CLBexp->item(2)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(dialog.Lines()[2].address, 3);
}

// The version the executable carries is shown after each line, in one
// column; the lines handed back are the session's own.
TEST(ExpanderDialog, ShowsTheCarriedVersionAfterTheLine) {
    TISP_EXP dialog(nullptr);
    const auto lines = SampleExpanders();
    dialog.Fill(lines, {"v1.05 2013-02-01", "", "v2.01 2014-01-01", ""});
    EXPECT_EQ(
        dialog.CLBexp->item(0)->text().toStdString(),
        "0x0001 (zone expander): v1.02" + std::string(2, ' ') + "   in file: v1.05 2013-02-01");
    EXPECT_EQ(dialog.CLBexp->item(2)->text().toStdString(),
              "0x0003 (output expander): v2.00   in file: v2.01 2014-01-01");
    EXPECT_EQ(dialog.CLBexp->item(1)->text().toStdString(), lines[1].text);
    const auto back = dialog.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(back[i].text, lines[i].text);
}

TEST(ExpanderDialog, GrowsWithTheLinesUpTo32) {
    TISP_EXP dialog(nullptr);
    struct Case {
        int lines, clientHeight, listHeight;
    };
    for (const Case c : {Case{4, 102, 68}, Case{10, 198, 164}, Case{40, 550, 516}}) {
        std::vector<ExpanderLine> lines;
        for (int a = 0; a < c.lines; ++a) lines.push_back({"0x00", a, true, true});
        dialog.Fill(lines);
        EXPECT_EQ(dialog.height(), c.clientHeight) << c.lines;
        EXPECT_EQ(dialog.CLBexp->height(), c.listHeight) << c.lines;
    }
}

// The dialog is as wide as its longest line, within the screen: no line is
// cut, and the buttons stay beside the list.
TEST(ExpanderDialog, WidthFollowsTheLongestLineWithinTheScreen) {
    TISP_EXP dialog(nullptr);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const std::string versions = "v2.01 2021-03-15";
    int previous = 0;
    for (const std::size_t extra : {std::size_t{0}, std::size_t{20}, std::size_t{400}}) {
        const std::string text = "0x0001 (Zone expander  ):  " + versions + std::string(extra, 'x');
        dialog.Fill({{text, 1, true, true}, {"0x0002 (UNKNOWN TYPE 77)", 2, false, false}});
        const QString what = QString::number(extra);
        EXPECT_LE(dialog.width(), work.width()) << what.toStdString();
        EXPECT_EQ(dialog.CLBexp->textElideMode(), Qt::ElideNone);
        const int textWidth = QFontMetrics(dialog.CLBexp->font())
                                  .horizontalAdvance(QString::fromLatin1(text.c_str()));
        // Whether the line fits on this screen beside the buttons: with the
        // wider fonts of some systems (wine's) even the shortest one may not.
        const int besideList = dialog.width() - dialog.CLBexp->width();
        const bool fits = textWidth + 20 + besideList <= work.width() - 40;
        if (fits) {
            EXPECT_GE(dialog.CLBexp->width(), textWidth + 20) << what.toStdString();
            EXPECT_GT(dialog.width(), previous) << what.toStdString();  // grows with the line
        } else {
            // Wider than the screen allows: the screen's width, scrolled sideways.
            EXPECT_GE(dialog.width(), work.width() - 40);
            EXPECT_EQ(dialog.CLBexp->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        }
        previous = dialog.width();
        for (QPushButton* b : {dialog.Ball, dialog.Bnone, dialog.Bok, dialog.Bcancel}) {
            EXPECT_GT(b->x(), dialog.CLBexp->geometry().right());
            EXPECT_LE(b->geometry().right(), dialog.width());
        }
    }
}

// ---- Info window ----

TEST(InfoWindow, ClosesOnEnterReturnAndEscape) {
    TISP_INFO dialog(nullptr);
    dialog.SetText("\n  keypad  v1.00  \n  panel   v2.10  \n");
    // The text keeps a margin from every edge.
    const QRect text = dialog.Linfo->geometry();
    EXPECT_EQ(text.left(), TISP_INFO::kMargin);
    EXPECT_EQ(text.top(), TISP_INFO::kMargin);
    EXPECT_EQ(dialog.width() - 1 - text.right(), TISP_INFO::kMargin);
    EXPECT_EQ(dialog.height() - 1 - text.bottom(), TISP_INFO::kMargin);
    for (const auto key : {Qt::Key_Enter, Qt::Key_Return, Qt::Key_Escape}) {
        ModalScript script(dialog, {[key](QDialog& d) { QTest::keyClick(&d, key); }});
        dialog.exec();
        EXPECT_EQ(script.Showings(), 1);
        EXPECT_TRUE(script.Exhausted());
        EXPECT_FALSE(script.Overran());
    }
}

}  // namespace
}  // namespace isp
