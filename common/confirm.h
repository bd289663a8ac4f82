// A question with an automatic-answer counter. While its counter is above 0 a
// question is answered yes without being shown; a Yes in the box answers the
// next three of the same question, Yes to all the next 130.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/session_state.h"
#include "common/ui_port.h"

namespace isp {

// How the question is shown.
enum class ConfirmKind : std::uint8_t {
    Information = 0,     // information, OK
    YesNo = 1,           // confirmation, Yes/No
    WarningYesNo = 2,    // warning, Yes/No
    YesNoAll = 3,        // confirmation, Yes/No/Yes to all
    WarningYesNoAll = 4  // warning, Yes/No/Yes to all
};

// The nine questions whose automatic answers are counted separately
// (indexes into SessionState::ConfirmCounters).
enum class ConfirmCounter : std::uint8_t {
    CommandRetry = 0,           // "Error - try again ?" of SendCommand
    ExpanderQuestion = 1,       // expander search
    OlderFirmwareExpander = 2,  // older firmware, bus expanders
    OlderFirmware = 3,          // older firmware, other devices
    LoaderUpdate = 4,           // boot-loader update
    SettingsLoss = 5,           // settings loss
    ContinueExpander = 6,       // final "Continue ?", bus expanders
    Continue = 7,               // final "Continue ?", other devices
    Unprotect = 8,              // unprotect information
};
static_assert(static_cast<int>(ConfirmCounter::Unprotect) + 1 == kConfirmCounters);

inline constexpr std::uint8_t kConfirmYesRepeats = 3;
inline constexpr std::uint8_t kConfirmYesToAllRepeats = 130;

// True for yes. Shows `text` through ui.Message unless the counter answers.
// In automatic mode nothing is shown, since nobody is there to answer: an
// information counts as read (answered as OK is), and a question counts as Yes the first time in
// a Program command (for kinds 1 and 2 its counter then answers the next
// three, as after a Yes in the box) and as No after that, so a device that
// keeps failing ends the run with its exit code instead of holding it.
// `detail`, when given, is the line under the question that says what a Yes
// goes on to do.
bool Confirm(Ui& ui, SessionState& s, std::string_view text, ConfirmKind kind,
             ConfirmCounter counter, std::string_view detail = {});

}  // namespace isp
