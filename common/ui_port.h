// How the core talks to the user: the device log, questions and message boxes,
// the dialogs and the main window's state. The window implements it on Qt
// widgets (QtUi), headless runs on the terminal, tests with ScriptedUi.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/choice_lines.h"

namespace isp {

enum class MsgKind { Information, Confirmation, Warning, Error };
enum class MsgButtons { Ok, YesNo, YesNoYesToAll };
enum class MsgAnswer { Ok, Yes, No, YesToAll, Cancel };

// The port dialog's option boxes: which apply to the device at hand, and
// their marks.
struct PortOptions {
    bool slow = false;     // "&Slow mode"
    bool restart = false;  // "&Restart"
    bool rs485 = false;    // "Us&e RS-485"
    bool direct = false;   // "&Direct connection"
};

class Ui {
  public:
    virtual ~Ui() = default;

    // ---- The device log (TZKStatus) ----
    virtual void ZKclear() = 0;
    virtual void ZKadd(std::string_view message) = 0;
    virtual void ZKstatus(std::string_view text, int width, std::uint8_t attribute) = 0;
    virtual void ZKprogress(std::int64_t position, std::int64_t total, int minStep) = 0;

    // ---- Message boxes and text input ----
    virtual MsgAnswer Message(std::string_view text, MsgKind kind, MsgButtons buttons) = 0;
    // A question with a second line under the system's own text that says
    // what a Yes goes on to do ("Update Keypad from v1.00 to v2.00 ?"). The
    // window shows both; by default the question is asked alone.
    virtual MsgAnswer Question(std::string_view text, std::string_view detail, MsgKind kind,
                               MsgButtons buttons) {
        (void)detail;
        return Message(text, kind, buttons);
    }
    // The text-input dialog; nothing when cancelled.
    virtual std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial) = 0;

    // ---- Dialogs ----
    // The choice dialog (ISP_CH): lines are shown sorted by text; the result is
    // the number of the line chosen with OK, nothing on Cancel.
    virtual std::optional<int> Choose(std::string_view caption, std::string_view question,
                                      const std::vector<ChoiceLine>& lines) = 0;

    // The port dialog ("Choose port") with the option boxes of `shown` visible
    // (hidden ones unchecked, "&Restart" keeps its mark). OK with a port: its
    // name. Cancel: nothing; "&Slow mode", "&Restart" and the main window's
    // program-choice box are then unchecked.
    virtual std::optional<std::string> ChoosePort(const PortOptions& shown) = 0;
    // The marks of the port dialog's option boxes (kept between sessions).
    virtual PortOptions PortMarks() = 0;
    // The card-address dialog ("Choose card address"): "auto" (255) or 0..15,
    // `preselect` selected; shown until a line is chosen. Nothing on Cancel.
    virtual std::optional<int> ChooseCardAddress(int preselect) = 0;
    // The expander choice ("Choose expanders to update"), sized for up to 32
    // lines; disabled lines keep their marks. OK: the check mark of every
    // line as the user left it, in order. Cancel: nothing.
    virtual std::optional<std::vector<bool>> ChooseExpanders(
        const std::vector<ExpanderChoiceLine>& lines) = 0;

    // ---- Main window ----
    // The main window's program-choice box (CBman) is checked.
    virtual bool ManualProgramChoice() = 0;
    virtual void AllDisable(bool autoMode) = 0;
    virtual void AllEnable(bool restore) = 0;
    // Brings the main window back to the front at the end of the Program
    // command (a production line's window may have been covered meanwhile).
    virtual void RaiseMainWindow() = 0;
    virtual void SetVersionText(std::string_view text) = 0;  // Lver
    virtual void ShowInfoPicture(bool show) = 0;             // Iinfo visible
    virtual void SetStatusPanel1(std::string_view text) = 0;
    // Lets pending window messages run once (the new state is drawn at once).
    virtual void ProcessMessages() = 0;

    // ---- The USB device list (LBhiddevs) ----
    // Its lines: the names of the matching devices, as the last rebuild found
    // them (the list keeps them while hidden).
    virtual void SetHidDevices(const std::vector<std::string>& names) { (void)names; }
    // Shows the list over the log (grown upward by its lines, nothing
    // selected, focused) or hides and disables it.
    virtual void ShowHidDevices(bool show) { (void)show; }
    // The line the user picked (double-click or Enter) since the list was
    // shown, once; nothing while no line was picked.
    virtual std::optional<int> PickedHidDevice() { return std::nullopt; }
};

}  // namespace isp
