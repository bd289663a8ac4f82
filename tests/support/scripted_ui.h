// A Ui that answers from a script and records what was shown: the tests' user.
// Questions without a scripted answer count as No (or Cancel); choices
// without one are cancelled.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/log_model.h"
#include "common/short_string.h"
#include "common/ui_port.h"

namespace isp {

class ScriptedUi : public Ui {
  public:
    // A log grid of `columns` x `rows` characters.
    explicit ScriptedUi(int columns = 84, int rows = 13);

    void ZKclear() override;
    void ZKadd(std::string_view message) override;
    void ZKstatus(std::string_view text, int width, std::uint8_t attribute) override;
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override;
    MsgAnswer Message(std::string_view text, MsgKind kind, MsgButtons buttons) override;
    MsgAnswer Question(std::string_view text, std::string_view detail, MsgKind kind,
                       MsgButtons buttons) override;
    std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                         std::string_view initial) override;
    std::optional<int> Choose(std::string_view caption, std::string_view question,
                              const std::vector<ChoiceLine>& lines) override;
    std::optional<std::string> ChoosePort(const PortOptions& shown) override;
    PortOptions PortMarks() override { return portMarks; }
    std::optional<int> ChooseCardAddress(int preselect) override;
    std::optional<std::vector<bool>> ChooseExpanders(
        const std::vector<ExpanderChoiceLine>& lines) override;
    bool ManualProgramChoice() override { return manualChoice; }
    void AllDisable(bool autoMode) override;
    void AllEnable(bool restore) override;
    void RaiseMainWindow() override { ++raiseCalls; }
    void SetVersionText(std::string_view text) override { versionText = std::string(text); }
    void ShowInfoPicture(bool show) override { infoVisible = show; }
    void SetStatusPanel1(std::string_view text) override { statusPanel1 = std::string(text); }
    void ProcessMessages() override {}

    // Script.
    std::deque<MsgAnswer> answers;
    std::deque<std::optional<std::string>> inputs;
    // The text-input dialog as shown; when set, answers it instead of `inputs`.
    struct InputAsked {
        std::string caption, prompt, initial;
    };
    std::function<std::optional<std::string>(const InputAsked&)> answerInput;
    std::deque<std::optional<int>> choices;
    std::deque<std::optional<std::string>> ports;  // port dialog: name (OK) or Cancel
    std::deque<std::optional<int>> cardAddresses;  // card-address dialog
    // Expander choice: the marks given with OK, or Cancel. With nothing
    // scripted the lines are taken as preselected when `expanderOkAsShown`,
    // else the choice is cancelled.
    std::deque<std::optional<std::vector<bool>>> expanderChoices;
    bool expanderOkAsShown = false;
    PortOptions portMarks;
    bool manualChoice = false;

    // Record.
    struct Shown {
        std::string text;
        MsgKind kind;
        MsgButtons buttons;
        std::string detail;  // the line under a question ("" when none)
    };
    std::vector<Shown> messages;
    struct Asked {
        std::string caption, question;
        std::vector<ChoiceLine> lines;
    };
    std::vector<Asked> choicesShown;
    std::vector<InputAsked> inputsShown;
    std::vector<PortOptions> portDialogs;                          // the boxes shown, per showing
    std::vector<int> cardDialogs;                                  // the preselection, per showing
    std::vector<std::vector<ExpanderChoiceLine>> expanderDialogs;  // the lines, per showing
    // Every completed log line (message plus status and percentage), in order,
    // with trailing blanks removed; the line being written is `Current()`.
    std::vector<std::string> log;
    std::string Current() const;
    // All lines, finished and current: what a user saw scroll past.
    std::vector<std::string> AllLines() const;

    std::string versionText;
    std::string statusPanel1 = " ";
    bool infoVisible = false;
    enum class State { Idle, BusyManual, BusyAuto } state = State::Idle;
    int allDisableCalls = 0, allEnableCalls = 0, raiseCalls = 0;

    LogModel model;

  private:
    void FlushCurrent();
    bool hasCurrent_ = false;
};

}  // namespace isp
