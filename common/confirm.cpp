#include "common/confirm.h"

namespace isp {

bool Confirm(Ui& ui, SessionState& s, std::string_view text, ConfirmKind kind,
             ConfirmCounter counter, std::string_view detail) {
    std::uint8_t& left = s.ConfirmCounters[static_cast<std::size_t>(counter)];
    if (left > 0) {
        --left;
        return true;
    }
    const auto declined = [&s, counter] {
        s.DeclinedQuestion = static_cast<std::int8_t>(counter);
        return false;
    };
    if (s.AutoMode) {
        if (kind == ConfirmKind::Information) return false;  // what OK answers
        bool& given = s.AutoYesGiven[static_cast<std::size_t>(counter)];
        if (given) return declined();
        given = true;
        if (kind == ConfirmKind::YesNo || kind == ConfirmKind::WarningYesNo)
            left = kConfirmYesRepeats;
        return true;
    }
    MsgKind boxKind = MsgKind::Confirmation;
    MsgButtons buttons = MsgButtons::YesNo;
    switch (kind) {
        case ConfirmKind::Information:
            boxKind = MsgKind::Information;
            buttons = MsgButtons::Ok;
            break;
        case ConfirmKind::YesNo:
            break;
        case ConfirmKind::WarningYesNo:
            boxKind = MsgKind::Warning;
            break;
        case ConfirmKind::YesNoAll:
            buttons = MsgButtons::YesNoYesToAll;
            break;
        case ConfirmKind::WarningYesNoAll:
            boxKind = MsgKind::Warning;
            buttons = MsgButtons::YesNoYesToAll;
            break;
    }
    const MsgAnswer answer = detail.empty() ? ui.Message(text, boxKind, buttons)
                                            : ui.Question(text, detail, boxKind, buttons);
    switch (answer) {
        case MsgAnswer::Yes:
            if (kind == ConfirmKind::YesNo || kind == ConfirmKind::WarningYesNo)
                left = kConfirmYesRepeats;
            return true;
        case MsgAnswer::YesToAll:
            left = kConfirmYesToAllRepeats;
            return true;
        default:
            return kind == ConfirmKind::Information ? false : declined();
    }
}

}  // namespace isp
