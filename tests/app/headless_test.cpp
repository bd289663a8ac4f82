// The run without a window: the stderr line of each kind of end, progress on
// a terminal and through a pipe, the port listing, and the session record of
// --log and --report.
#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/headless_outcome.h"
#include "app/headless_ports.h"
#include "app/headless_progress.h"
#include "app/headless_run.h"
#include "app/headless_ui.h"
#include "app/offered_ports.h"
#include "app/session_record.h"
#include "common/confirm.h"
#include "common/fake_clock.h"
#include "link/memory_serial.h"
#include "session/isp_context.h"
#include "tests/support/scripted_ui.h"

namespace isp {
namespace {

// A stop as the user knows it on this system.
#ifdef _WIN32
const std::string kInterrupt = "Ctrl+C";
const std::string kTerminate = "the console's closing";
#else
const std::string kInterrupt = "SIGINT";
const std::string kTerminate = "SIGTERM";
#endif

// Everything written to a temporary file, read back.
class Captured {
  public:
    // The temporary file belongs to this object: it is opened here, closed by the destructor and
    // gone from disk after that. The tests declare it ahead of the HeadlessUi that writes to it,
    // so the stream is still open while the UI is being destroyed.
    Captured() : f_(std::tmpfile()) {}
    ~Captured() { std::fclose(f_); }
    std::FILE* get() const { return f_; }
    std::string Text() const {
        // The flush makes buffered output readable before the rewind. Reading then runs to the end
        // of the file, which C requires before a stream may be written again without another seek,
        // so output can go on after a call.
        std::fflush(f_);
        std::rewind(f_);
        std::string s;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
        return s;
    }
    // Splits at newlines only, so a terminal line rewritten with carriage returns counts as one. A
    // last piece without a newline is kept if it holds anything: "a\nb" gives two entries, "a\n"
    // gives one.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::string cur;
        for (char c : Text()) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    }

  private:
    std::FILE* f_;
};

TEST(HeadlessEnd, EveryEndWithoutAResultSaysWhy) {
    struct Case {
        const char* what;
        HeadlessEnd end;
        std::vector<std::string> lines;
    };
    const std::string half =
        "the device may be left half-written: run the update again before using it";
    HeadlessEnd e;
    const auto with = [](HeadlessEnd base, auto change) {
        change(base);
        return base;
    };
    const Case cases[] = {
        {"updated", with(e, [](HeadlessEnd& x) { x.exitCode = 6 + 256 * 'G'; }), {}},
        {"up to date", with(e, [](HeadlessEnd& x) { x.exitCode = 5; }), {}},
        {"no firmware",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 1;
                  x.programsCarried = false;
              }),
         {"no firmware in this executable (isp-pack append adds some)"}},
        {"unloadable",
         with(e, [](HeadlessEnd& x) { x.exitCode = 1; }),
         {"no program of this executable could be loaded"}},
        {"port",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 2;
                  x.port = "/dev/ttyUSB7";
                  x.openReason = "no such device";
              }),
         {"cannot open /dev/ttyUSB7: no such device"}},
        {"silent",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.port = "/dev/ttyUSB0";
              }),
         {"no answer from the device on /dev/ttyUSB0 (check cable, power, entry speed)"}},
        {"refused",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.port = "/dev/pts/3";
                  x.ispReached = x.loaderVersionRead = true;
                  x.lastError = "Versions conflict  ERROR";
              }),
         {"ISP mode not reached on /dev/pts/3: Versions conflict  ERROR"}},
        {"boot loader that refuses every command",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.port = "/dev/pts/3";
                  x.ispReached = true;
                  x.lastError = "device left in ISP mode: restart it (power) before trying again";
              }),
         {"the boot loader on /dev/pts/3 entered ISP mode but did not tell its version (its "
          "answers were refused or garbled): device left in ISP mode: restart it (power) before "
          "trying again"}},
        {"port lost while writing",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.port = "/dev/ttyUSB3";
                  x.ispReached = x.loaderVersionRead = x.attemptStarted = x.portLost = true;
                  x.lastError = "device left in ISP mode: restart it (power) before trying again";
              }),
         {"port /dev/ttyUSB3 lost; " + half}},
        {"port lost during entry",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.port = "/dev/ttyUSB3";
                  x.portLost = true;
              }),
         {"port /dev/ttyUSB3 lost; the device was not reached; its firmware is unchanged"}},
        {"card address nobody can give",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 64;
                  x.cardAddressNotGiven = true;
                  x.terminal = false;
              }),
         {"the card address of the device is needed and there is no terminal to ask for it: "
          "give --card-address N|auto; nothing done"}},
        {"serial number nobody can give",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.port = "COM3";
                  x.ispReached = x.loaderVersionRead = x.attemptStarted = x.programmed = true;
                  x.serialNumberNotGiven = true;
                  x.terminal = false;
              }),
         {"the new firmware was written and verified on COM3; the serial number could not be "
          "asked for (no terminal: SetSN=n gives it)"}},
        {"error without a port",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.lastError = "Error updating region  ERROR";
              }),
         {"ISP mode not reached: Error updating region  ERROR"}},
        {"cancelled",
         with(e, [](HeadlessEnd& x) { x.userCancelled = true; }),
         {"no port chosen; nothing done"}},
        {"failed writing",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.port = "COM3";
                  x.attemptStarted = true;
                  x.lastError = "Verifying  ERROR";
              }),
         {"update refused or failed on COM3: Verifying  ERROR", half}},
        {"refused by answer",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.port = "COM3";
                  x.ispReached = true;
              }),
         {"update refused or failed on COM3"}},
        {"signal while writing",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.port = "/dev/pts/9";
                  x.stopSignal = SIGINT;
                  x.ispReached = x.attemptStarted = true;
              }),
         {"stopped by " + kInterrupt + " on /dev/pts/9; " + half}},
        {"signal before erasing",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.stopSignal = SIGTERM;
                  x.ispReached = true;
              }),
         {"stopped by " + kTerminate +
          "; nothing was erased or written; the device's firmware is "
          "unchanged"}},
        {"signal during entry",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.stopSignal = SIGTERM;
              }),
         {"stopped by " + kTerminate + "; the device was not reached; its firmware is unchanged"}},
        {"automatic limit while erasing",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.port = "COM3";
                  x.ispReached = x.attemptStarted = true;
                  x.limitCause =
                      "the blank check did not end (the device sends bytes that are "
                      "no answer)";
              }),
         {"update refused or failed on COM3", half,
          "stopped: the blank check did not end (the device sends bytes that are no answer)"}},
        {"serial number not written after a verified update",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 4;
                  x.ispReached = x.attemptStarted = x.programmed = true;
                  x.lastError = "Writing serial number  ?";
                  x.serialNumberNote =
                      "firmware updated and verified; serial number 9 not "
                      "written (the device did not acknowledge it)";
              }),
         {"firmware updated and verified; serial number 9 not written (the device did not "
          "acknowledge it)"}},
        {"serial number read back other than written",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 6;
                  x.ispReached = x.attemptStarted = x.programmed = true;
                  x.serialNumberNote =
                      "firmware updated and verified; serial number 9 written, "
                      "but the device reads back 4660";
              }),
         {"firmware updated and verified; serial number 9 written, but the device reads back "
          "4660"}},
        {"port did not come back",
         with(e,
              [](HeadlessEnd& x) {
                  x.exitCode = 3;
                  x.port = "/dev/ttyACM0";
                  x.limitCause = "the port /dev/ttyACM0 did not come back within 58 s";
              }),
         {"stopped: the port /dev/ttyACM0 did not come back within 58 s"}},
    };
    for (const auto& c : cases) EXPECT_EQ(HeadlessEndLines(c.end), c.lines) << c.what;
}

// A pulled cable, a refusal and Ctrl+C end with different exit codes or
// none at all; the report's cause tells them apart.
TEST(HeadlessEnd, EveryEndHasItsCause) {
    struct Case {
        std::string cause;
        std::function<void(HeadlessEnd&)> facts;
    };
    const auto retry = static_cast<int>(ConfirmCounter::CommandRetry);
    const auto cont = static_cast<int>(ConfirmCounter::Continue);
    const Case cases[] = {
        {"updated", [](HeadlessEnd& e) { e.exitCode = 6 + 256 * 'G'; }},
        {"updated",
         [](HeadlessEnd& e) {
             e.exitCode = 6;
             e.stopSignal = SIGINT;  // too late to matter
         }},
        {"up_to_date", [](HeadlessEnd& e) { e.exitCode = 5; }},
        {"nothing_loaded", [](HeadlessEnd& e) { e.exitCode = 1; }},
        {"port_open_failed", [](HeadlessEnd& e) { e.exitCode = 2; }},
        {"no_port_chosen",
         [](HeadlessEnd& e) {
             e.exitCode = 0;
             e.userCancelled = true;
         }},
        {"nothing_done", [](HeadlessEnd& e) { e.exitCode = 0; }},
        {"no_answer", [](HeadlessEnd& e) { e.exitCode = 3; }},
        {"entry_failed",
         [](HeadlessEnd& e) {
             e.exitCode = 3;
             e.lastError = "Wrong answer from the device";
         }},
        {"refused",
         [](HeadlessEnd& e) {
             e.exitCode = 3;
             e.ispReached = e.loaderVersionRead = true;
             e.lastError = "Older version refused";
         }},
        {"refused",
         [](HeadlessEnd& e) {
             e.exitCode = 4;
             e.ispReached = true;
         }},
        {"declined",
         [cont](HeadlessEnd& e) {
             e.exitCode = 4;
             e.ispReached = true;
             e.declinedQuestion = cont;
         }},
        {"entry_failed",
         [](HeadlessEnd& e) {
             e.exitCode = 3;
             e.ispReached = true;  // its boot loader never told its version
         }},
        {"card_address_not_given",
         [](HeadlessEnd& e) {
             e.exitCode = 64;
             e.cardAddressNotGiven = true;
         }},
        {"serial_number_not_given",
         [](HeadlessEnd& e) {
             e.exitCode = 4;
             e.ispReached = e.attemptStarted = e.programmed = e.serialNumberNotGiven = true;
         }},
        {"link_failed",
         [retry](HeadlessEnd& e) {
             e.exitCode = 3;
             e.ispReached = true;
             e.userAborted = true;
             e.declinedQuestion = retry;
         }},
        {"verify_failed",
         [](HeadlessEnd& e) {
             e.exitCode = 4;
             e.ispReached = e.attemptStarted = true;
         }},
        {"serial_number_failed",
         [](HeadlessEnd& e) {
             e.exitCode = 4;
             e.ispReached = e.attemptStarted = e.programmed = true;
         }},
        {"port_lost",
         [](HeadlessEnd& e) {
             e.exitCode = 4;
             e.ispReached = e.attemptStarted = e.portLost = true;
             e.lastError = "device left in ISP mode: restart it (power) before trying again";
         }},
        {"stopped_by_signal",
         [](HeadlessEnd& e) {
             e.exitCode = 4;
             e.attemptStarted = e.userAborted = true;
             e.stopSignal = SIGINT;
         }},
        {"stopped_by_user",
         [](HeadlessEnd& e) {
             e.exitCode = 3;
             e.userAborted = true;
         }},
        {"wait_limit",
         [](HeadlessEnd& e) {
             e.exitCode = 3;
             e.limitCause = "the line never went quiet";
         }},
        {"expanders_not_chosen",
         [](HeadlessEnd& e) {
             e.exitCode = 3;
             e.expandersNotChosen = true;
         }},
    };
    for (const auto& c : cases) {
        HeadlessEnd e;
        c.facts(e);
        EXPECT_EQ(SessionCause(e), c.cause) << c.cause;
    }
}

TEST(HeadlessEnd, ExitCodesHaveWords) {
    // The result sits in the lowest byte and the region letter in the one above it: 'N' is 78, so
    // the code is 6 + 256 * 78 = 19974, and its low byte is 6 again. Looking up the whole value
    // would find no words for it.
    EXPECT_EQ(ExitMeaning(6 + 256 * 'N'), "device updated");
    EXPECT_EQ(ExitMeaning(5), "device up to date");
    EXPECT_EQ(ExitMeaning(0), "nothing done");
    EXPECT_EQ(ExitMeaning(64), "command-line error");
    EXPECT_EQ(ExitMeaning(99), "unknown");
}

// A block step of 480 blocks, one block every `msPerBlock` on the fake clock.
void RunBlocks(HeadlessUi& ui, FakeClock& clock, std::uint32_t msPerBlock,
               std::int64_t blocks = 480) {
    ui.ZKadd("Programming");
    for (std::int64_t b = 0; b < blocks; ++b) {
        // Position b is reported at b * msPerBlock milliseconds, before the clock moves on. The
        // maximum is the last index and not the count, which is why position 48 of 479 is shown as
        // 49/480 blocks. The expected rates follow from 128 bytes a block: 128 / 0.020 s is 6.4
        // kB/s.
        ui.ZKprogress(b, blocks - 1, 1);
        clock.Advance(msPerBlock);
    }
    ui.ZKstatus("ok", 4, 0);
    ui.Finish();
}

TEST(HeadlessProgress, PipedRunsPrintALinePerTenPercent) {
    FakeClock clock;
    Captured out;
    HeadlessUi ui(out.get(), nullptr, false, false, clock);
    RunBlocks(ui, clock, 20);  // 6.4 kB/s
    const auto lines = out.Lines();
    // 10 % .. 90 %, then the completed line.
    ASSERT_EQ(lines.size(), 10u) << out.Text();
    // Position 48 is the first to reach 10 % (4800 / 479 = 10.02; position 47 gives 9.8). The 431
    // blocks still to come take 8.62 s at 20 ms each, shown as 0:09.
    EXPECT_EQ(lines[0], "Programming  10%  49/480 blocks  6.4 kB/s  0:09 left");
    // Position 432 is the first at 90 %, and its 47 remaining blocks take 0.94 s, shown as 0:01.
    EXPECT_EQ(lines[8], "Programming  90%  433/480 blocks  6.4 kB/s  0:01 left");
    EXPECT_EQ(RightTrim(lines[9]).substr(0, 11), "Programming");
    EXPECT_EQ(RightTrim(lines[9]).substr(RightTrim(lines[9]).size() - 2), "ok");
}

TEST(HeadlessProgress, ASlowPipedStepPrintsEveryFiveSecondsItMoves) {
    FakeClock clock;
    Captured out;
    HeadlessUi ui(out.get(), nullptr, false, false, clock);
    // 160 blocks, 3.75 s each: a percent moves every 3.75 or 7.5 s, so a
    // line comes every 7.5 s or so, not only every 60 s (each 10 %).
    RunBlocks(ui, clock, 3750, 160);
    const auto lines = out.Lines();
    // The step lasts 160 * 3.75 = 600 s, so a line about every 7.5 s makes roughly 80. The bounds
    // allow for some drift but fail if lines come only at each 10 %, or at every block.
    ASSERT_GE(lines.size(), 50u) << out.Text();
    ASSERT_LE(lines.size(), 100u) << out.Text();
    // Position 1 is still at 0 % (100 / 159), so the first line waits for position 2, at 7.5 s.
    // 128 bytes in 3.75 s are 34 B/s, and 157 remaining blocks take 588.75 s, which is 9:49.
    EXPECT_EQ(lines[0], "Programming  1%  3/160 blocks  34 B/s  9:49 left");
}

TEST(HeadlessProgress, StepsThatAreNotBlocksShowThePercentageAlone) {
    FakeClock clock;
    Captured out;
    HeadlessUi ui(out.get(), nullptr, false, false, clock);
    ui.ZKadd("Blank checking");
    // The first call is at 0 % and the second at 6.25 %, both too low for a line. The third, 1024
    // of 8192, is 12.5 %, cut to 12, so the first line shows 12% and not a round 10%.
    for (int p = 0; p <= 8192; p += 512) {
        ui.ZKprogress(p, 8192, 1);
        clock.Advance(100);
    }
    ui.Finish();
    const auto lines = out.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Blank checking  12%");
}

TEST(HeadlessProgress, ATerminalLineIsRewrittenInPlaceWithTheRate) {
    FakeClock clock;
    Captured out;
    HeadlessUi ui(out.get(), nullptr, true, false, clock);
    RunBlocks(ui, clock, 10);
    const std::string text = out.Text();
    // Position 178 of 479 is the first at 37 %. Its 301 remaining blocks take 3.01 s and print as
    // 0:03, so the time is not rounded up. The closing ESC [K erases to the end of the line;
    // without it a shorter text would leave the tail of a longer one standing.
    EXPECT_NE(text.find("\rProgramming  37%  179/480 blocks  12.8 kB/s  0:03 left\x1b[K"),
              std::string::npos);
    // One line at the end, the rest were rewritten in place.
    EXPECT_EQ(out.Lines().size(), 1u);
}

// A line as wide as the terminal, one column short so it never wraps (a
// wrapped line rewritten in place shows twice); piped, the window's 84.
TEST(HeadlessUi, LinesFitTheTerminalsWidth) {
    struct Case {
        bool terminal;
        int columns;
        std::size_t width;
    };
    for (const Case& c : {Case{true, 80, 79}, Case{true, 132, 131}, Case{false, 80, 84},
                          Case{true, 0, 84}, Case{false, 0, 84}}) {
        FakeClock clock;
        Captured out;
        {
            HeadlessUi ui(out.get(), nullptr, c.terminal, false, clock, c.columns);
            ui.ZKadd("Starting ISP mode");
            ui.ZKstatus("ok", 4, 0);
            RunBlocks(ui, clock, 10);
        }
        for (std::string line : out.Lines()) {
            // What stays on screen: the text after the last carriage return,
            // without colours.
            line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
            for (std::size_t e; (e = line.find('\x1b')) != std::string::npos;)
                line.erase(e, line.find_first_of("mK", e) - e + 1);
            EXPECT_LE(line.size(), c.width) << c.columns << ": " << line;
        }
        const auto first = out.Lines().front();
        EXPECT_NE(
            first.find(std::string(c.width - std::string("Starting ISP mode").size() - 2, ' ') +
                       "ok"),
            std::string::npos)
            << c.columns << ": " << first;
    }
}

// The port question lists the ports it offers, numbered in the port list's
// order with what the system knows of them; a number, a name or a path
// answers it.
TEST(HeadlessUi, ThePortQuestionListsThePortsOnOffer) {
    struct Case {
        std::vector<PortFacts> ports;
        std::string typed;
        std::optional<std::string> chosen;
        std::vector<std::string> shown;
    };
    PortFacts usb;
    usb.name = "/dev/ttyUSB0";
    usb.vendorId = 0x0403;
    usb.productId = 0x6001;
    usb.description = "FT232R USB UART";
    PortFacts s0;
    s0.name = "/dev/ttyS0";
    const std::string prompt = "Choose port (number, name or path): ";
    const Case cases[] = {
        {{usb, s0},
         "2\n",
         "/dev/ttyUSB0",
         {"   1  /dev/ttyS0", "   2  /dev/ttyUSB0  USB 0403:6001  FT232R USB UART", prompt}},
        {{usb, s0}, "/dev/pts/4\n", "/dev/pts/4", {}},
        {{usb}, "3\n", std::nullopt, {}},
        {{},
         "/dev/pts/4\n",
         "/dev/pts/4",
         {"No serial ports found.", "Choose port (name or path): "}},
        {{usb}, "\n", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Captured out, in;
        std::fputs(c.typed.c_str(), in.get());
        std::rewind(in.get());
        HeadlessUi ui(out.get(), in.get(), false, true, clock);
        ui.systemPorts = [&c] { return c.ports; };
        EXPECT_EQ(ui.ChoosePort({}), c.chosen) << c.typed;
        if (c.shown.empty()) continue;
        const auto lines = out.Lines();
        ASSERT_GE(lines.size() + 1, c.shown.size()) << out.Text();
        for (std::size_t i = 0; i + 1 < c.shown.size(); ++i) EXPECT_EQ(lines[i], c.shown[i]);
        EXPECT_NE(out.Text().find(c.shown.back()), std::string::npos) << out.Text();
    }
}

// Quiet: nothing but the lines that report an error, and the questions.
TEST(HeadlessUi, QuietShowsOnlyErrors) {
    FakeClock clock;
    Captured out;
    {
        HeadlessUi ui(out.get(), nullptr, false, false, clock);
        ui.quiet = true;
        ui.ZKadd("Starting ISP mode");
        ui.ZKstatus("ok", 4, 0);
        RunBlocks(ui, clock, 10);
        ui.ZKadd("Verifying");
        ui.ZKstatus("ERROR", 4, 9);
        ui.Message("0x0003: EX-Z8 - updated\r\n", MsgKind::Information, MsgButtons::Ok);
        EXPECT_EQ(ui.Message("Continue ?", MsgKind::Confirmation, MsgButtons::YesNo),
                  MsgAnswer::No);
    }
    const auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 2u) << out.Text();
    EXPECT_EQ(lines[0].substr(0, 9), "Verifying");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), "ERROR");
    EXPECT_EQ(lines[1], "Continue ? [y/N] No");
}

// --person-wait on the fake clock: the wait for someone to power the device
// off and on ends as Stop ends it, with its cause, once the limit has passed
// since the prompt; a status word (the device answered) ends the wait.
TEST(HeadlessUi, APersonsWaitEndsAtItsLimit) {
    FakeClock clock;
    FakePump inner{clock};
    Captured out;
    HeadlessUi ui(out.get(), nullptr, false, false, clock);
    PersonWaitPump pump(inner, ui, 30);
    IspContext ctx(clock, pump, ui);
    pump.SetContext(&ctx);
    ui.ZKadd("Starting ISP mode");
    clock.Advance(60'000);
    pump.ProcessMessages();
    EXPECT_FALSE(ctx.session.StopRequested);  // no person asked for
    ui.ZKadd("Power off and next power on the device");
    ASSERT_TRUE(ui.PersonWaitSince());
    clock.Advance(29'999);
    pump.ProcessMessages();
    EXPECT_FALSE(ctx.session.StopRequested);
    clock.Advance(1);
    pump.ProcessMessages();
    EXPECT_TRUE(ctx.session.StopRequested);
    EXPECT_TRUE(ctx.session.UserAborted);  // as Stop: no other program is tried
    EXPECT_EQ(ctx.session.LimitCause, "nobody acted on the device within --person-wait 30 s");
    // The device answered in time: no stop.
    IspContext again(clock, pump, ui);
    pump.SetContext(&again);
    ui.ZKadd("Plug the USB cable");
    clock.Advance(20'000);
    ui.ZKstatus("ok", 4, 0);
    clock.Advance(20'000);
    pump.ProcessMessages();
    EXPECT_FALSE(again.session.StopRequested);
}

TEST(HeadlessProgress, TimeLeftAndRate) {
    EXPECT_EQ(MinutesSeconds(12), "0:12");
    EXPECT_EQ(MinutesSeconds(665), "11:05");
    EXPECT_EQ(MinutesSeconds(3723), "1:02:03");
    ProgressMeter m;
    m.Update(0, 0, 479);
    EXPECT_EQ(m.BlockDetails(), "1/480 blocks");  // no rate before half a second
    m.Update(400, 40, 479);
    EXPECT_EQ(m.BlockDetails(), "41/480 blocks");
    // The rate is the average since the first update: 100 blocks of 128 bytes in one second are
    // 12.8 kB/s. At that pace the 379 blocks left take 3.79 s, shown as 0:04.
    m.Update(1000, 100, 479);
    EXPECT_EQ(m.BlockDetails(), "101/480 blocks  12.8 kB/s  0:04 left");
    // 479 blocks in 3.79 s average 16.2 kB/s. At the last position nothing remains, so the time
    // left is dropped instead of being shown as 0:00.
    m.Update(3790, 479, 479);
    EXPECT_EQ(m.BlockDetails(), "480/480 blocks  16.2 kB/s");
}

TEST(HeadlessPorts, ListedInThePortListsOrderWithWhatIsKnown) {
    std::vector<PortFacts> ports(3);
    // The digits in a name are ordered as a number: ttyUSB2 comes before ttyUSB10, which a plain
    // string comparison would reverse. Facts left unset add nothing to the line, so two of the
    // entries are bare names.
    ports[0].name = "/dev/ttyUSB10";
    ports[1].name = "/dev/ttyS0";
    ports[2].name = "/dev/ttyUSB2";
    ports[2].vendorId = 0x0403;
    ports[2].productId = 0x6001;
    ports[2].serialNumber = "A5XK3RJH";
    ports[2].description = "FT232R USB UART";
    // Texts from a USB device reach the terminal, where ESC [2J would clear the screen. The
    // control byte comes out as a blank, and the rest prints as ordinary characters.
    ports[2].manufacturer = "FTDI\x1b[2J";
    EXPECT_EQ(PortLines(ports),
              (std::vector<std::string>{
                  "/dev/ttyS0",
                  "/dev/ttyUSB2  USB 0403:6001  serial A5XK3RJH  FT232R USB UART  (FTDI [2J)",
                  "/dev/ttyUSB10"}));
}

TEST(HeadlessPorts, APathFromTheCommandLineIsOfferedAgainInItsPlace) {
    MemorySerial line;
    line.ports = {"/dev/ttyUSB0", "/dev/ttyS0"};
    OfferedPortsBackend offered(line);
    offered.AlsoOffer("/dev/pts/4");
    offered.AlsoOffer("/dev/pts/4");
    offered.AlsoOffer("/dev/ttyS0");  // listed by the system already
    FakeClock clock;
    FakePump pump(clock);
    TZKRS rs(offered, clock, pump);
    // The second listing shows that the added path survives a refresh and is not added once more:
    // two system ports plus one path make 3 both times. Items are counted from 1.
    for (int listing = 0; listing < 2; ++listing) {
        rs.ZKinit(true);
        ASSERT_EQ(rs.Count(), 3);
        EXPECT_EQ(rs.Name(1), "/dev/pts/4");
        EXPECT_EQ(rs.Name(2), "/dev/ttyS0");
        EXPECT_EQ(rs.Name(3), "/dev/ttyUSB0");
    }
    rs.Click(1);
    EXPECT_EQ(rs.Selected(), "/dev/pts/4");
}

// A context with a fixed wall clock for the recorder's tests.
// Opening a port named on the command line needs no port list; on Linux
// listing the system's ports walks every tty there is.
TEST(HeadlessRun, APortFromTheCommandLineIsNotLookedUpInTheSystemsList) {
    FakeClock clock;
    FakePump pump{clock};
    MemorySerial serial;
    HeadlessPlatform platform{clock,
                              pump,
                              serial,
                              "/nonexistent/isp",
                              [](std::string_view) { return std::nullopt; },
                              false,
                              false,
                              false,
                              "test",
                              nullptr};
    const CommandLine cl = ParseCommandLine({"/dev/ttyS9", "AUTO", "--headless"});
    // The executable path does not exist, so no program can be loaded and the run ends there with
    // its own exit code. By then the named port has been handled without a single call for the
    // system's list.
    EXPECT_EQ(RunHeadless(platform, cl, SettingsLoad{}), static_cast<int>(kExitNothingLoaded));
    EXPECT_EQ(serial.listings, 0);
}

// The recorder stands between the context and the scripted UI, and its wall clock reads `wall`
// through `this`. A rig must therefore stay where it was built: a copy's recorder would still read
// the first rig's member. Session lengths come from the fake clock, which starts at 5000 and not
// at 0, so an absolute reading mistaken for a duration would show.
struct RecordRig {
    FakeClock clock{5000};
    FakePump pump{clock};
    ScriptedUi shown;
    std::chrono::system_clock::time_point wall =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'526'012'345));
    SessionRecorder recorder{shown, "1.2.3", [this] { return wall; }};
    MemorySerial serial;
    TZKRS ports{serial, clock, pump};
    IspContext ctx{clock, pump, recorder};
    // The recorder is not given the port list itself. It finds the port name for its records
    // through the context passed to ProgramStarted and ProgramEnded.
    RecordRig() { ctx.ports = &ports; }
};

std::string TempPath(const char* name) {
    return ::testing::TempDir() + name;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    // A missing file gives an empty list, so the size check in the calling test fails instead of
    // the read. Lines of up to 1023 characters, newline included, come back whole; a longer one
    // would be split over several entries.
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return lines;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    std::fclose(f);
    return lines;
}

TEST(SessionRecord, TheLogKeepsEveryCompletedLineAndTheSessionsEnds) {
    const std::string path = TempPath("isp_record.log");
    std::remove(path.c_str());
    RecordRig rig;
    std::string error;
    ASSERT_TRUE(rig.recorder.OpenLog(path, error)) << error;
    rig.ports.SetSelected("/dev/pts/5");
    rig.recorder.ProgramStarted(rig.ctx);
    rig.recorder.ZKclear();
    rig.recorder.ZKadd("Starting ISP mode");
    rig.recorder.ZKstatus("ok", 4, 0);
    rig.recorder.ZKadd("Programming");
    rig.recorder.ZKprogress(50, 100, 1);
    rig.recorder.ZKstatus("ok", 4, 0);
    rig.recorder.ZKadd("");
    rig.recorder.ZKstatus("program successfully updated", 0, 10);
    rig.ctx.ExitCode = 6;
    rig.recorder.ProgramEnded(rig.ctx);
    const auto lines = FileLines(path);
    ASSERT_EQ(lines.size(), 5u);
    // Local time: only the shape of the stamp is fixed here.
    for (const auto& l : lines) {
        ASSERT_GT(l.size(), 25u);
        EXPECT_EQ(l[4], '-');
        EXPECT_EQ(l[10], ' ');
        EXPECT_EQ(l[19], '.');
        EXPECT_EQ(l.substr(23, 2), "  ");
    }
    EXPECT_EQ(lines[0].substr(25), "session start: isp 1.2.3, port /dev/pts/5");
    EXPECT_EQ(lines[1].substr(25), "Starting ISP mode  ok");
    EXPECT_EQ(lines[2].substr(25), "Programming  ok");
    EXPECT_EQ(lines[3].substr(25), "  program successfully updated");
    EXPECT_EQ(lines[4].substr(25),
              "session end: port /dev/pts/5, device none, exit code 6 (device updated), cause "
              "updated");
    // The window's own log saw everything unchanged.
    EXPECT_EQ(rig.shown.log.size(), 2u);
}

TEST(SessionRecord, TheReportIsOneJsonObjectPerProgramCommand) {
    const std::string path = TempPath("isp_record.jsonl");
    std::remove(path.c_str());
    RecordRig rig;
    std::string error;
    ASSERT_TRUE(rig.recorder.OpenReport(path, error)) << error;
    rig.shown.ports.push_back("/dev/pts/6");
    rig.shown.ports.push_back(std::nullopt);
    for (int run = 0; run < 2; ++run) {
        rig.recorder.ProgramStarted(rig.ctx);
        EXPECT_EQ(rig.recorder.ChoosePort({}).has_value(), run == 0);
        EXPECT_EQ(rig.recorder.PortCancelled(), run == 1);
        rig.recorder.ZKadd("Program version in hardware");
        rig.recorder.ZKstatus("1.10 2025-03-02 ", 4, 0);
        rig.recorder.ZKadd("Reading serial number");
        rig.recorder.ZKstatus("SN = 0011-2233", 0, 12);
        rig.ctx.session.IspReached = true;
        rig.ctx.session.IspVersion = "103";
        rig.ctx.session.RegionLetter = 'G';
        rig.ctx.ExitCode = 6 + 256 * 'G';
        rig.clock.Advance(12'345);
        rig.recorder.ProgramEnded(rig.ctx);
    }
    const auto lines = FileLines(path);
    ASSERT_EQ(lines.size(), 2u);
    const auto j = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j["tool"], "isp");
    EXPECT_EQ(j["tool_version"], "1.2.3");
    EXPECT_EQ(j["port"], "/dev/pts/6");
    EXPECT_EQ(j["cause"], "updated");
    EXPECT_TRUE(j["expander_address"].is_null());
    // No code from the device, none loaded: nothing to name.
    EXPECT_TRUE(j["device_code"].is_null());
    EXPECT_TRUE(j["firmware_device_code"].is_null());
    EXPECT_EQ(j["boot_loader"], "1.03");
    EXPECT_EQ(j["firmware_before"], "1.10 2025-03-02");
    EXPECT_TRUE(j["firmware_file"].is_null());  // nothing loaded in this rig
    EXPECT_TRUE(j["firmware_after"].is_null());
    EXPECT_EQ(j["region"], "G");
    EXPECT_EQ(j["serial_number"], "0011-2233");
    EXPECT_TRUE(j["serial_number_note"].is_null());  // the number went as asked
    EXPECT_EQ(j["exit_code"], 6 + 256 * 'G');
    EXPECT_EQ(j["result"], "device updated");
    EXPECT_EQ(j["start"], "2026-06-15T12:20:12.345Z");
    EXPECT_DOUBLE_EQ(j["duration_s"].get<double>(), 12.345);
    EXPECT_EQ(j["bytes_written"], 0);  // no programming step in this rig
    EXPECT_TRUE(nlohmann::json::parse(lines[1])["port"].is_null());
}

TEST(SessionRecord, TheReportSaysWhatBecameOfTheSerialNumber) {
    const std::string path = TempPath("isp_record_sn.jsonl");
    std::remove(path.c_str());
    RecordRig rig;
    std::string error;
    ASSERT_TRUE(rig.recorder.OpenReport(path, error)) << error;
    rig.shown.ports.push_back("/dev/pts/6");
    rig.recorder.ProgramStarted(rig.ctx);
    rig.recorder.ChoosePort({});
    rig.ctx.session.IspReached = rig.ctx.session.AttemptStarted = true;
    rig.ctx.session.Programmed = true;
    rig.ctx.session.SerialNumberNote =
        "firmware updated and verified; serial number 9, but the device reads back 8";
    rig.ctx.ExitCode = 4;
    rig.recorder.ProgramEnded(rig.ctx);
    const auto lines = FileLines(path);
    ASSERT_EQ(lines.size(), 1u);
    const auto j = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(j["cause"], "serial_number_failed");
    EXPECT_EQ(j["serial_number_note"],
              "firmware updated and verified; serial number 9, but the device reads back 8");
    EXPECT_EQ(j["exit_code"], 4);
}

TEST(SessionRecord, TextsFromADeviceNeverBreakTheReport) {
    SessionReport r;
    // 0xff can't occur in UTF-8, 0x01 is a control character and the quote would end a JSON string
    // early. Parsing throws on a malformed object, so reaching the checks already proves the text
    // was made valid. Having no newline keeps one record to one line.
    r.firmwareBefore = std::string("v\xff\x01\"x");
    const auto j = nlohmann::json::parse(ReportJson(r));
    EXPECT_EQ(j["firmware_before"].get<std::string>().substr(0, 1), "v");
    EXPECT_EQ(ReportJson(r).find('\n'), std::string::npos);
}

TEST(SessionRecord, AFileThatCannotBeOpenedIsNamed) {
    ScriptedUi shown;
    SessionRecorder recorder(shown, "1");
    std::string error;
    EXPECT_FALSE(recorder.OpenLog("/nonexistent-dir/x.log", error));
    EXPECT_EQ(error, "cannot open /nonexistent-dir/x.log: No such file or directory");
}

}  // namespace
// A Program command that ended before anything set its exit code: a script
// must never read 0 ("nothing done") when the run could not do its work.
TEST(HeadlessRun, AnUnattendedEndIsNeverNothingDone) {
    SessionState limited;
    StopAtLimit(limited, "nobody acted on the device within --person-wait 3 s");
    const SessionState plain;
    struct Case {
        std::uint32_t code;
        const SessionState* s;
        bool cardAddressNotGiven;
        std::uint32_t expected;
    };
    for (const Case& c : {
             Case{0, &limited, false, kExitNoIspMode},  // no USB device came in time
             Case{0, &plain, true, kExitUsage},         // no card address to give
             Case{0, &limited, true, kExitUsage},
             Case{0, &plain, false, 0},    // nothing asked for, nothing done
             Case{4, &limited, false, 4},  // a limit during the update keeps its code
             Case{3, &limited, false, 3},
             Case{0x4706, &plain, false, 0x4706},
         })
        EXPECT_EQ(UnattendedExitCode(c.code, *c.s, c.cardAddressNotGiven), c.expected)
            << c.code << " " << c.cardAddressNotGiven;
}

}  // namespace isp
