// Whole sessions in fake time: results and exit codes, the program tries of
// a multi-program container, the port kept or asked again, Stop, refused and
// silent devices, and the steps this build does not carry.
#include <gtest/gtest.h>

#include "common/confirm.h"
#include "driver_rig.h"
#include "link/exchange.h"
#include "session/entry.h"

namespace isp::test {
namespace {

// Runs the Program command against a scripted keypad on a fake clock and checks what it leaves
// behind: exit code, log, selected port and window state. Keypad sets up a device that enters ISP
// mode; a test then scripts dialog answers, device faults, or its own identify and program steps,
// and calls Program(). Such a step runs inside the session: it receives the SessionEnv, may write
// the exit code, and returns a result that decides how the session ends. Stop is pressed from a
// message hook, because Program() returns only when the whole session is over.
constexpr std::uint32_t kKeypadBaud = 4800;

// The device is set to the phrase of code 1 with the word 0xFFB2, heard at 4800 baud, while
// `images` is what the tool carries. Passing images of other codes therefore gives entries this
// keypad does not answer, which the multi-program tests rely on.
struct Keypad : DriverRig {
    explicit Keypad(std::vector<std::vector<std::uint8_t>> images = {KeypadImage()})
        : DriverRig(images) {
        device.phrase = PhraseWithWord(1, 0xFFB2);
        device.entryBaud = kKeypadBaud;
    }
};

// ---- Results of one session ----

struct ResultCase {
    const char* what;
    // Null keeps the step the rig already has, which leads to a complete update.
    std::function<IdentifyResult(SessionEnv&)> identify;
    std::uint32_t exitCode;
    bool success;   // "program successfully updated"
    bool restart;   // the end command 0xF4 went out
    bool portKept;  // the next Program command reuses the port
};

// The exit code stands at 3 until a step writes another, so the rows whose lambda leaves it alone
// expect 3. In this table the port is kept exactly when the code has moved on from 3. The end
// command goes out even after a refusal, but not after EndSession or SkipToRecord.
TEST(Session, ResultsOfOneSession) {
    const std::vector<ResultCase> cases{
        {"update", nullptr, 6, true, true, true},
        {"up to date",
         [](SessionEnv& e) {
             e.ctx.ExitCode = kExitUpToDate;
             return IdentifyResult::UpToDate;
         },
         5, false, true, true},
        {"Continue ? answered No",
         [](SessionEnv& e) {
             e.ctx.ExitCode = kExitNotCompleted;
             return IdentifyResult::Refused;
         },
         4, false, true, true},
        {"older firmware refused (exit code stays 3)",
         [](SessionEnv&) { return IdentifyResult::Refused; }, 3, false, true, false},
        {"language conflict",
         [](SessionEnv& e) {
             e.ctx.ExitCode = kExitNotCompleted;
             return IdentifyResult::LanguageConflict;
         },
         4, false, true, true},
        {"refusal that ends at once",
         [](SessionEnv& e) {
             // A step that ends the session after successful waits leaves
             // their countdowns behind: no time-out mark.
             e.ctx.session.WaitCountdownMs = 900;
             return IdentifyResult::EndSession;
         },
         3, false, false, false},
        {"ISP module version not read", [](SessionEnv&) { return IdentifyResult::SkipToRecord; }, 3,
         false, false, false},
    };
    for (const ResultCase& c : cases) {
        // Each row needs its own rig: a port kept by an earlier row would suppress the dialog, and
        // the count of one below would no longer hold.
        Keypad rig;
        if (c.identify) rig.identify = c.identify;
        rig.Program();
        EXPECT_EQ(rig.ctx.ExitCode, c.exitCode) << c.what;
        EXPECT_EQ(rig.Logged("program successfully updated"), c.success) << c.what;
        EXPECT_EQ(rig.device.restarted, c.restart) << c.what;
        EXPECT_EQ(rig.Logged("Restarting"), c.restart) << c.what;
        EXPECT_EQ(rig.rs.Selected() == "COM1", c.portKept) << c.what;
        // Each row ends after a good entry, so the flag must be set even where the exit code is 3.
        // That is what tells these endings from the silent device further down, which also gives
        // 3.
        EXPECT_TRUE(rig.ctx.session.IspReached) << c.what;
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
        EXPECT_FALSE(rig.line.IsOpen()) << c.what;
        EXPECT_EQ(rig.ui.portDialogs.size(), 1u) << c.what;
        EXPECT_NE(rig.LastLine().back(), '?') << c.what;
        // The line must appear in its own row and in no other. The conversion to std::string makes
        // this a comparison of text; two const char* would compare addresses.
        EXPECT_EQ(rig.Logged("Language versions conflict !!!"),
                  std::string(c.what) == "language conflict")
            << c.what;
    }
}

TEST(Session, UpdateShowsEachStepAndKeepsThePort) {
    Keypad rig;
    // A leftover letter would show in the exit code: 'G' is 71, so 6 would become 6 + 256 * 71 =
    // 18182 and the check for 6 below would fail.
    rig.ctx.session.RegionLetter = 'G';  // reset by the Program command
    rig.Program();
    const std::vector<std::string> want{"Starting ISP mode", "Restarting",
                                        "program successfully updated"};
    std::vector<std::string> seen;
    // Reduces a log line to its step name: leading blanks are dropped and the text is cut at the
    // first double blank, so "Starting ISP mode" stays without the result printed after it.
    // Without a double blank, find gives npos; npos - first is still larger than what is left of
    // the line, and substr then takes everything to the end.
    for (const auto& l : rig.Lines()) {
        const auto first = l.find_first_not_of(' ');
        seen.push_back(first == std::string::npos ? ""
                                                  : l.substr(first, l.find("  ", first) - first));
    }
    EXPECT_EQ(seen, want);
    EXPECT_NE(rig.Lines()[0].find("ok"), std::string::npos);  // the ready text came
    EXPECT_EQ(rig.ctx.ExitCode, 6u);
    EXPECT_EQ(rig.device.entries, 1);
    // One phrase at one speed: the session found the device on its first try and did not search
    // through other speeds.
    EXPECT_EQ(rig.device.phraseBauds, std::vector<std::uint32_t>{kKeypadBaud});
    EXPECT_GE(rig.device.keyResets, 3);
    EXPECT_EQ(rig.ui.statusPanel1, " COM1");

    // The next Program command starts without the port dialog.
    rig.Program();
    // The count is still the one from the first run, so the second run took the port that was
    // kept.
    EXPECT_EQ(rig.ui.portDialogs.size(), 1u);
    EXPECT_EQ(rig.ctx.ExitCode, 6u);
}

// The letter sits above the low byte of the exit code: 6 with 'N' (78) is 6 + 19968 = 19974, and 5
// with 'J' (74) is 5 + 18944 = 18949. The two halves reach that form by different ways.
TEST(Session, ExitCodesCarryTheRegionLetter) {
    Keypad rig;
    rig.identify = [](SessionEnv& e) {
        e.ctx.session.RegionLetter = 'N';
        // Only a plain 4 is written here. The finished update must replace it by 6 and bring in
        // the letter from the session.
        e.ctx.ExitCode = kExitNotCompleted;
        return IdentifyResult::Program;
    };
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 6u + 256u * 'N');
    rig.identify = [](SessionEnv& e) {
        e.ctx.session.RegionLetter = 'J';
        // Here the step composes the full value itself, and the session has to pass it on without
        // adding the letter a second time.
        e.ctx.ExitCode = kExitUpToDate + 256u * 'J';
        return IdentifyResult::UpToDate;
    };
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 5u + 256u * 'J');
    EXPECT_EQ(rig.rs.Selected(), "COM1");  // a result with a region keeps the port
}

// ---- Devices that do not answer as they should ----

TEST(Session, SilentDeviceEndsWithQuestionMarkAndAsksForThePortAgain) {
    Keypad rig;
    rig.device.silent = true;
    // Fake time, so the limit below measures the countdowns of the session and not the speed of
    // the machine running the test.
    const std::uint32_t t0 = rig.clock.TickMs();
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
    EXPECT_FALSE(rig.ctx.session.IspReached);
    // Seventeen is the length of "Starting ISP mode". The entry line must still be the last one,
    // with the '?' added to it and no later step logged.
    EXPECT_EQ(rig.LastLine().substr(0, 17), "Starting ISP mode");
    EXPECT_EQ(rig.LastLine().back(), '?');
    EXPECT_EQ(rig.rs.Selected(), "");
    EXPECT_EQ(rig.ui.statusPanel1, " ");
    // The ready mark's countdown of 1200 ms gives up 200 ms early.
    EXPECT_LT(rig.clock.TickMs() - t0, 1500u);
    EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
}

// Noise, wrong text and wrong speed must all look like a device that was not reached. The five
// seconds are an upper limit that catches a wait restarted by every received byte, as the flood
// row could otherwise run on without end.
TEST(Session, BadLinesEndWithExitCode3WithinTheirCountdowns) {
    struct Case {
        const char* what;
        std::function<void(ScriptedDevice&)> setup;
    };
    const std::vector<Case> cases{
        {"flood", [](ScriptedDevice& d) { d.flood = true; }},
        {"ready text of another layout", [](ScriptedDevice& d) { d.readyText = "ISP ready"; }},
        {"garbage instead of the ready text",
         [](ScriptedDevice& d) { d.readyText = "\x01\xFF?x"; }},
        {"phrase at the wrong speed", [](ScriptedDevice& d) { d.entryBaud = 9600; }},
    };
    for (const Case& c : cases) {
        Keypad rig;
        c.setup(rig.device);
        const std::uint32_t t0 = rig.clock.TickMs();
        rig.Program();
        EXPECT_EQ(rig.ctx.ExitCode, 3u) << c.what;
        EXPECT_FALSE(rig.ctx.session.IspReached) << c.what;
        EXPECT_EQ(rig.LastLine().back(), '?') << c.what;
        EXPECT_LT(rig.clock.TickMs() - t0, 5000u) << c.what;
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
    }
}

TEST(Session, RefusedEndCommandAsksToTryAgain) {
    // Two refusals: a Yes answers the question, the command goes through.
    Keypad yes;
    // All four refusals are used up with a single question on screen, hence one scripted Yes and
    // one message. A second box would be answered No, as nothing more is scripted, and the session
    // would end without success.
    yes.device.refuse = 4;
    yes.ui.answers = {MsgAnswer::Yes};
    yes.Program();
    EXPECT_EQ(yes.ctx.ExitCode, 6u);
    ASSERT_EQ(yes.ui.messages.size(), 1u);
    EXPECT_EQ(yes.ui.messages[0].text, "Error - try again ?");

    // A No stops the session: no success, the port is asked for again.
    Keypad no;
    // With a device that refuses without end, only the answer can finish the session. Unlike the
    // refusals during identification that keep the port with exit code 4, this ending gives it up.
    no.device.refuseAll = true;
    no.ui.answers = {MsgAnswer::No};
    no.Program();
    EXPECT_EQ(no.ctx.ExitCode, 4u);
    EXPECT_FALSE(no.Logged("program successfully updated"));
    EXPECT_EQ(no.rs.Selected(), "");
    EXPECT_NE(no.LastLine().back(), '?');
}

TEST(Session, YesToTheRetryQuestionAnswersTheNextThree) {
    Keypad rig;
    rig.device.refuseAll = true;
    rig.ui.answers = {MsgAnswer::Yes};
    rig.identify = [](SessionEnv& e) {
        LinkEnv link = e.Link();
        const std::array<std::uint8_t, 1> y{'Y'};
        for (int i = 0; i < 4 && !e.ctx.session.StopRequested; ++i) SendCommand(link, y, false);
        return IdentifyResult::EndSession;
    };
    rig.Program();
    // One box; three silent yes; the fourth box is answered No (nothing scripted).
    EXPECT_EQ(rig.ui.messages.size(), 2u);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

// The writing loop has no end of its own, so it can finish only if the Stop pressed in the message
// hook reaches StopRequested while SendCommand is at work.
TEST(Session, StopWhileWritingEndsTheSessionWithoutRetry) {
    Keypad rig;
    rig.program = [&rig](SessionEnv& e) {
        LinkEnv link = e.Link();
        // Stop is pressed 300 ms into the writing.
        const std::uint32_t stopAt = rig.clock.TickMs() + 300;
        // The hook stays installed after the program step has returned, so stopAt is captured by
        // value; a reference to the local would dangle. The UserAborted test presses Stop once
        // instead of at every later message.
        rig.pump.OnMessages([&rig, stopAt] {
            if (rig.clock.TickMs() >= stopAt && !rig.ctx.session.UserAborted) IstopClick(rig.ctx);
        });
        const std::array<std::uint8_t, 3> write{0x9B, 0, 0};
        int blocks = 0;
        while (!e.ctx.session.StopRequested) {
            SendCommand(link, write, false);
            ++blocks;
        }
        // Guards against a Stop that takes effect too early: several blocks must have gone out
        // before the loop ended.
        EXPECT_GT(blocks, 5);
        return ProgramResult::Stopped;
    };
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    EXPECT_FALSE(rig.Logged("program successfully updated"));
    EXPECT_FALSE(rig.device.restarted);
    EXPECT_NE(rig.LastLine().back(), '?');  // a Stop leaves no time-out mark
    EXPECT_EQ(rig.rs.Selected(), "");
    EXPECT_FALSE(rig.ctx.session.UserAborted);  // cleared for the next command
    EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle);
}

TEST(Session, ProgrammingAttemptsUsedUpEndWithExitCode4WithoutClosing) {
    Keypad rig;
    rig.program = [](SessionEnv& e) {
        // The last command was acknowledged: its countdown is left over, but
        // no wait ran out, so the line gets no time-out mark.
        LinkEnv link = e.Link();
        const std::array<std::uint8_t, 3> timing{0x8A, 0xFB, 0xFF};
        SendCommand(link, timing, false);
        // Checks the premise of the test: a countdown really is left over, so the missing '?'
        // below cannot be explained by a value of zero.
        EXPECT_NE(e.ctx.session.WaitCountdownMs, 0u);
        return ProgramResult::Failed;
    };
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 4u);
    EXPECT_FALSE(rig.device.restarted);
    // A failed programming step keeps the port, while a Stop during the same step gives it up;
    // both end with exit code 4.
    EXPECT_EQ(rig.rs.Selected(), "COM1");
    EXPECT_NE(rig.LastLine().back(), '?');
}

// ---- The Program command over a container ----

TEST(ProgramCommand, ThreeProgramsTheThirdMatches) {
    // Codes 5 and 13 go unanswered and the third image fits. Each try logs its own entry line, so
    // three are expected, while the port is asked for once and the device enters ISP mode once.
    // ProgramIndex counts from 1.
    Keypad rig({KeypadImage("1.00", 5), KeypadImage("1.00", 13), KeypadImage("2.04", 1)});
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 6u);
    EXPECT_EQ(rig.Count("Starting ISP mode"), 3);
    EXPECT_EQ(rig.ctx.session.ProgramIndex, 3);
    EXPECT_EQ(rig.ctx.session.DeviceCode, 1);
    // Each program's own entry: codes 5 and 13 at 19200 baud, the keypad at 4800.
    EXPECT_EQ(rig.ui.portDialogs.size(), 1u);
    EXPECT_EQ(rig.device.entries, 1);
}

TEST(ProgramCommand, StopDuringTheFirstEntryTriesNoOtherProgram) {
    Keypad rig({KeypadImage("1.00", 5), KeypadImage("2.04", 1)});
    rig.pump.OnMessages([&rig] {
        // The press waits until the entry line is logged and a countdown is running, so it lands
        // inside the first entry and not in the dialogs before it.
        if (rig.ctx.session.WaitCountdownMs > 0 && !rig.ctx.session.UserAborted &&
            rig.Logged("Starting ISP mode"))
            IstopClick(rig.ctx);
    });
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
    // Without the Stop the second image, which fits this keypad, would have been tried and would
    // have succeeded. The exit code remains 3 because no step had got far enough to change it.
    EXPECT_EQ(rig.Count("Starting ISP mode"), 1);
    EXPECT_NE(rig.LastLine().back(), '?');
}

TEST(ProgramCommand, ProgramChosenByHandIsTheOnlyTry) {
    Keypad rig({KeypadImage("1.00", 5), KeypadImage("2.04", 1), KeypadImage("1.00", 13)});
    rig.ui.manualChoice = true;
    rig.ui.choices = {1};  // program 1 (code 5), which this keypad does not take
    rig.device.silent = true;
    ASSERT_TRUE(rig.ctx.session.OfferProgramChoice);
    rig.Program();
    // The "&Manual program select" box is not offered again once chosen.
    EXPECT_FALSE(rig.ctx.session.OfferProgramChoice);
    ASSERT_EQ(rig.ui.choicesShown.size(), 1u);
    EXPECT_EQ(rig.ui.choicesShown[0].caption, "Choose program");
    EXPECT_EQ(rig.ui.choicesShown[0].question,
              "File contains several programs. Please choose program to use.");
    EXPECT_EQ(rig.Count("Starting ISP mode"), 1);
    EXPECT_EQ(rig.ctx.ExitCode, 3u);
}

TEST(ProgramCommand, CancelInTheDialogsEndsTheSession) {
    Keypad port;
    port.ui.ports = {std::nullopt};
    port.ui.portMarks.restart = true;
    port.ui.manualChoice = true;
    port.Program();
    EXPECT_EQ(port.ctx.ExitCode, 0u);
    EXPECT_EQ(port.Count("Starting ISP mode"), 0);
    EXPECT_FALSE(port.ui.portMarks.restart);
    EXPECT_FALSE(port.ui.manualChoice);
    EXPECT_EQ(port.ui.state, ScriptedUi::State::Idle);

    Keypad program({KeypadImage("1.00", 5), KeypadImage("2.04", 1)});
    program.ui.manualChoice = true;
    program.Program();  // no choice scripted: Cancel
    EXPECT_TRUE(program.ctx.session.OfferProgramChoice);
    EXPECT_EQ(program.Count("Starting ISP mode"), 0);
    EXPECT_EQ(program.ui.choicesShown.size(), 1u);
}

TEST(ProgramCommand, PortThatDoesNotOpenGivesExitCode2) {
    Keypad rig;
    rig.line.refused = {"COM1"};
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 2u);
    EXPECT_FALSE(rig.ctx.session.QuitRequested);

    Keypad full;
    full.line.refused = {"COM1"};
    // A FULLAUTO run has both flags set. Only then does a port that fails to open also end the
    // program; by hand the window stays so that another port can be chosen.
    full.ctx.session.AutoMode = full.ctx.session.FullAuto = true;
    full.Program();
    EXPECT_EQ(full.ctx.ExitCode, 2u);
    EXPECT_TRUE(full.ctx.session.QuitRequested);
}

// The system's reason reaches the --verbose trace, never the log.
TEST(ProgramCommand, PortThatDoesNotOpenTracesTheSystemsReason) {
    Keypad rig;
    rig.line.refused = {"COM1"};
    rig.line.refusal = "Permission denied";
    std::vector<std::string> trace;
    // The sink receives a view, so the text is copied into the vector at once and does not depend
    // on the buffer behind the view.
    rig.ctx.trace.SetSink([&](std::string_view l) { trace.emplace_back(l); });
    rig.Program();
    EXPECT_EQ(rig.ctx.ExitCode, 2u);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "port COM1 not opened: Permission denied"),
              trace.end());
    EXPECT_FALSE(rig.Logged("Permission denied"));
}

// An AUTO run stays open after a failure, whereas FULLAUTO quits in both cases. AutoMode is
// cleared after the run either way, so a later Program command would be a manual one.
TEST(ProgramCommand, AutomaticRunsEndTheProgram) {
    struct Case {
        const char* what;
        bool fullAuto;
        bool silent;
        bool quits;
    };
    const std::vector<Case> cases{{"AUTO, updated", false, false, true},
                                  {"AUTO, silent device", false, true, false},
                                  {"FULLAUTO, updated", true, false, true},
                                  {"FULLAUTO, silent device", true, true, true}};
    for (const Case& c : cases) {
        Keypad rig;
        rig.ctx.session.AutoMode = true;
        rig.ctx.session.FullAuto = c.fullAuto;
        rig.device.silent = c.silent;
        rig.Program();
        EXPECT_EQ(rig.ctx.session.QuitRequested, c.quits) << c.what;
        EXPECT_FALSE(rig.ctx.session.AutoMode) << c.what;
        EXPECT_TRUE(rig.ui.messages.empty()) << c.what;
    }
}

// Nobody answers an automatic run: no box, no dialog, and a dead line ends
// with its exit code. The window comes back to the front after every
// Program command.
TEST(ProgramCommand, AutomaticRunsNeverWaitForAPerson) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> carried;
        std::function<void(Keypad&)> setup;
        std::uint32_t exitCode;
    };
    const std::vector<Case> cases{
        {"end command refused for ever",
         {KeypadImage()},
         [](Keypad& k) { k.device.refuseAll = true; },
         4},
        {"end command refused four times",
         {KeypadImage()},
         [](Keypad& k) { k.device.refuse = 4; },
         6},
        {"several programs with the program choice box checked",
         {KeypadImage("1.00", 5), KeypadImage("2.04", 1)},
         [](Keypad& k) { k.ui.manualChoice = true; },
         6},
    };
    for (const Case& c : cases) {
        Keypad rig(c.carried);
        rig.ctx.session.AutoMode = true;
        // Answers are scripted although none may be used. If a question did come up, the run would
        // go on and the list of shown boxes would reveal it.
        rig.ui.answers = {MsgAnswer::Yes, MsgAnswer::Yes};  // taken only if asked
        // Choice 1 is the image of code 5, which the keypad does not answer. Exit code 6 in the
        // last row therefore also proves that the images were tried in turn.
        rig.ui.choices = {1};
        c.setup(rig);
        rig.Program();
        EXPECT_EQ(rig.ctx.ExitCode, c.exitCode) << c.what;
        EXPECT_TRUE(rig.ui.messages.empty()) << c.what;
        EXPECT_TRUE(rig.ui.choicesShown.empty()) << c.what;
        EXPECT_EQ(rig.ui.raiseCalls, 1) << c.what;
        EXPECT_EQ(rig.ui.state, ScriptedUi::State::Idle) << c.what;
    }
}

// ---- Card address, keep-alive, session bytes ----

TEST(Session, CardAddressDialogForAddressedCards) {
    Keypad rig({KeypadImage("1.00", 14)});
    rig.ui.cardAddresses = {7};
    // No module answers at a chosen address: the search asks until Stop.
    rig.pump.OnMessages([&rig] {
        // The limit is compared with the clock's own value, not with the time since the start of
        // the session. It is what ends the otherwise endless address search.
        if (rig.clock.TickMs() > 20'000 && !rig.ctx.session.UserAborted) IstopClick(rig.ctx);
    });
    rig.Program();
    EXPECT_EQ(rig.ui.cardDialogs, std::vector<int>{255});  // "auto" after a load
    EXPECT_EQ(rig.ctx.session.CardAddress, 7);
    // The chosen address must reach both fields: the answer kept from the dialog and the address
    // the session talks to.
    EXPECT_EQ(rig.ctx.session.TargetAddress, 7);

    Keypad cancel({KeypadImage("1.00", 14)});
    cancel.Program();  // Cancel
    EXPECT_FALSE(cancel.Logged("Starting ISP mode"));
}

// --card-address answers the dialog: production lines are never asked.
TEST(Session, CardAddressFromTheCommandLine) {
    // 3 is a fixed address and 255 is "auto". Both must pass through unchanged and without a
    // dialog, so 255 may not be taken for "no answer given".
    for (const int given : {3, 255}) {
        Keypad rig({KeypadImage("1.00", 14)});
        rig.ctx.cardAddressAnswer = given;
        rig.pump.OnMessages([&rig] {
            if (rig.clock.TickMs() > 40'000 && !rig.ctx.session.UserAborted) IstopClick(rig.ctx);
        });
        rig.Program();
        EXPECT_TRUE(rig.ui.cardDialogs.empty()) << given;
        EXPECT_EQ(rig.ctx.session.CardAddress, given) << given;
        EXPECT_TRUE(rig.Logged("Starting ISP mode")) << given;
    }
}

TEST(Session, Codes6And57GetFreshSessionBytes) {
    for (const std::uint16_t code : std::initializer_list<std::uint16_t>{6, 57}) {
        DriverRig rig({KeypadImage("1.00", code)});
        rig.device.silent = true;
        rig.ui.ports = {"COM1", "COM1"};  // a silent device: the port is asked again
        std::array<std::uint8_t, 4> first{};
        for (int run = 0; run < 2; ++run) {
            rig.Program();
            const auto& img = rig.ctx.loader.FirmwareImage;
            // The last four bytes up to 0x3FFF hold two values followed by their complements. With
            // 28 (0x1C) as the second byte, the fourth is 0xE3.
            const std::array<std::uint8_t, 4> b{img[0x3FFC], img[0x3FFD], img[0x3FFE], img[0x3FFF]};
            // The complement is computed as an int with all upper bits set; the cast back to one
            // byte is needed for the comparison to hold.
            EXPECT_EQ(b[2], static_cast<std::uint8_t>(~b[0]));
            EXPECT_EQ(b[3], static_cast<std::uint8_t>(~b[1]));
            EXPECT_GE(b[1], 28);
            if (run == 0)
                first = b;
            else
                EXPECT_NE(first, b);  // differ between sessions (4 random bytes)
        }
    }
}

TEST(Session, TimerKeepsTheDeviceInIspModeWhileAQuestionIsOpen) {
    Keypad rig;
    rig.identify = [&rig](SessionEnv& e) {
        // Eight ticks use up the whole allowance, so the counter ends at exactly 0. The query is
        // searched for among all frames, since its position depends on what else the session sent.
        e.ctx.session.KeepAliveTicks = 8;
        // Eight timer ticks pass while a question is on screen.
        for (int i = 0; i < 8; ++i) TimerTick(rig.ctx);
        e.ctx.ExitCode = kExitUpToDate;
        return IdentifyResult::UpToDate;
    };
    rig.Program();
    ASSERT_FALSE(rig.device.frames.empty());
    const bool queried =
        std::any_of(rig.device.frames.begin(), rig.device.frames.end(),
                    [](const auto& f) { return f == std::vector<std::uint8_t>{'Y'}; });
    EXPECT_TRUE(queried);
    EXPECT_EQ(rig.ctx.session.KeepAliveTicks, 0);
    EXPECT_EQ(rig.ctx.ExitCode, 5u);
}

}  // namespace
}  // namespace isp::test
