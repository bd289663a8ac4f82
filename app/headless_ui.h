// The Ui of a run without a window: each log line goes to stdout when it is
// complete (with its status word or percentage), coloured when stdout is a
// terminal; questions are asked on the terminal when stdin is one and
// otherwise count as No (or Cancel). Progress shows in place on a terminal,
// with the block count, rate and time left of the block steps; piped, it is
// printed as lines, one per further 10 % or after 5 s.
// Threading: user-interface thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_progress.h"
#include "common/clock.h"
#include "common/log_model.h"
#include "common/ui_port.h"
#include "link/serial_port_list.h"
#include "session/expander_table.h"

namespace isp {

// The stderr line for an output the run can no longer write ("standard
// output is gone (its reader closed it); ..."); `error` is the errno.
std::string OutputGoneLine(std::string_view what, int error);

class HeadlessUi final : public Ui {
  public:
    // `terminal`: stdout is a terminal (colours, lines rewritten in place).
    // `columns`: its width; 0 (piped, or unknown) keeps the window log's 84.
    HeadlessUi(std::FILE* out, std::FILE* in, bool terminal, bool interactive, Clock& clock,
               int columns = 0);
    ~HeadlessUi() override { Finish(); }

    void ZKclear() override;
    void ZKadd(std::string_view message) override;
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) override;
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override;
    MsgAnswer Message(std::string_view text, MsgKind kind, MsgButtons buttons) override;
    std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                         std::string_view initial) override;
    std::optional<int> Choose(std::string_view caption, std::string_view question,
                              const std::vector<ChoiceLine>& lines) override;
    std::optional<std::string> ChoosePort(const PortOptions& shown) override;
    PortOptions PortMarks() override { return marks_; }
    std::optional<int> ChooseCardAddress(int preselect) override;
    // Prints the expander list. With a preset (--expanders) it is the choice
    // (an address it names that cannot be updated cancels); in automatic
    // mode the preselected lines are; otherwise the terminal is asked.
    std::optional<std::vector<bool>> ChooseExpanders(
        const std::vector<ExpanderChoiceLine>& lines) override;
    bool ManualProgramChoice() override { return false; }
    void AllDisable(bool) override {}
    void AllEnable(bool) override {}
    void RaiseMainWindow() override {}
    void SetVersionText(std::string_view) override {}
    void ShowInfoPicture(bool) override {}
    void SetStatusPanel1(std::string_view) override {}
    void ProcessMessages() override {}
    void SetHidDevices(const std::vector<std::string>& names) override { hidDevices_ = names; }
    // Prints the numbered list and asks for a number on the terminal.
    void ShowHidDevices(bool show) override;
    std::optional<int> PickedHidDevice() override { return std::exchange(hidPick_, std::nullopt); }

    // Prints the line still being written, if any.
    void Finish();
    // Whether stdout could no longer be written (its reader went away, the
    // disk is full): the lines after that are dropped, the run goes on.
    bool OutputGone() const { return outGone_; }

    // Since when the session waits for someone to act on the device (power
    // it off and on, plug its cable): from the prompt to the next status
    // word; nothing when it does not wait.
    std::optional<std::uint32_t> PersonWaitSince() const { return personSince_; }

    // The expander choice made without asking, from the command line.
    std::optional<ExpanderPreset> expanderPreset;
    // The system's serial ports, listed (numbered) with the port question;
    // unset: the question lists nothing.
    std::function<std::vector<PortFacts>()> systemPorts;
    // --quiet: only the lines that report an error (red) and the questions.
    bool quiet = false;
    // --person-wait in seconds (0: no limit), named with the wait on stderr.
    std::uint32_t personWaitSeconds = 0;
    // Whether the session runs in automatic mode (set by the program).
    std::function<bool()> automatic;
    // Windows: an answer such as com5 or \\.\COM5 names COM5, as on the
    // command line (and 5 too when no list is shown).
    bool windowsPortNames = false;

  private:
    // The bottom line as text, with colour codes when wanted.
    std::string Render() const;
    // The line being written with its percentage and the step's details.
    std::string RenderProgress() const;
    void ShowLive();
    std::optional<std::string> ReadAnswer();
    // stdout, until it can no longer be written; the first failure is named
    // on stderr.
    // (mingw: checked as the C99 printf that __USE_MINGW_ANSI_STDIO selects.)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void
    Print(const char* format, ...);
    void Flush();
    void OutputLost(int error);

    std::FILE* out_;
    std::FILE* in_;
    bool colour_;
    bool interactive_;
    int width_ = 84;  // characters a line may take on stdout
    std::optional<std::uint32_t> personSince_;
    Clock& clock_;
    bool pending_ = false;
    bool outGone_ = false;
    std::string message_;         // the text the bottom line was added with
    bool progressShown_ = false;  // the bottom line ends in its percentage
    std::uint32_t drawnMs_ = 0;   // when the live line was last drawn
    ProgressMeter meter_;
    PortOptions marks_;  // no option box is checked in a run without a window
    LogModel model_;
    std::vector<std::string> hidDevices_;
    std::optional<int> hidPick_;
};

}  // namespace isp
