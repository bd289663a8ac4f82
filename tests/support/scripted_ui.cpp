#include "tests/support/scripted_ui.h"

namespace isp {

ScriptedUi::ScriptedUi(int columns, int rows) {
    model.ZKinit({212, 208, 200}, {0, 0, 0});
    model.ZKclear(columns, rows, 1, 1);
}

// Has to run before the model is cleared or given a new line, since Current() reads the model's
// bottom line. With no line open it adds nothing, so two clears in a row leave no empty entry.
void ScriptedUi::FlushCurrent() {
    if (hasCurrent_) log.push_back(Current());
    hasCurrent_ = false;
}

std::string ScriptedUi::Current() const {
    return hasCurrent_ ? RightTrim(model.BottomText()) : std::string();
}

std::vector<std::string> ScriptedUi::AllLines() const {
    auto all = log;
    if (hasCurrent_) all.push_back(Current());
    return all;
}

void ScriptedUi::ZKclear() {
    FlushCurrent();
    model.ZKclear();
}

void ScriptedUi::ZKadd(std::string_view message) {
    FlushCurrent();
    model.ZKadd(message);
    hasCurrent_ = true;
}

void ScriptedUi::ZKstatus(std::string_view text, int width, std::uint8_t attribute) {
    model.ZKstatus(text, width, attribute);
}

void ScriptedUi::ZKprogress(std::int64_t position, std::int64_t total, int minStep) {
    model.ZKprogress(position, total, minStep);
}

MsgAnswer ScriptedUi::Message(std::string_view text, MsgKind kind, MsgButtons buttons) {
    messages.push_back({std::string(text), kind, buttons, {}});
    if (!answers.empty()) {
        const MsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::No;
}

MsgAnswer ScriptedUi::Question(std::string_view text, std::string_view detail, MsgKind kind,
                               MsgButtons buttons) {
    const MsgAnswer a = Message(text, kind, buttons);
    messages.back().detail = std::string(detail);
    return a;
}

std::optional<std::string> ScriptedUi::InputText(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial) {
    inputsShown.push_back({std::string(caption), std::string(prompt), std::string(initial)});
    // The function gets the entry just recorded, and `inputs` stays untouched.
    if (answerInput) return answerInput(inputsShown.back());
    if (inputs.empty()) return std::nullopt;
    auto v = inputs.front();
    inputs.pop_front();
    return v;
}

std::optional<int> ScriptedUi::Choose(std::string_view caption, std::string_view question,
                                      const std::vector<ChoiceLine>& lines) {
    choicesShown.push_back({std::string(caption), std::string(question), lines});
    if (choices.empty()) return std::nullopt;
    auto v = choices.front();
    choices.pop_front();
    return v;
}

std::optional<std::string> ScriptedUi::ChoosePort(const PortOptions& shown) {
    portDialogs.push_back(shown);
    // A box that was not offered cannot keep an earlier mark, even when the dialog is then
    // cancelled.
    if (!shown.slow) portMarks.slow = false;
    if (!shown.rs485) portMarks.rs485 = false;
    if (!shown.direct) portMarks.direct = false;
    std::optional<std::string> v;
    if (!ports.empty()) {
        v = ports.front();
        ports.pop_front();
    }
    // An empty queue and a scripted nullopt both arrive here as Cancel. The rs485 and direct marks
    // outlive it.
    if (!v) {
        portMarks.slow = portMarks.restart = false;
        manualChoice = false;
    }
    return v;
}

std::optional<int> ScriptedUi::ChooseCardAddress(int preselect) {
    cardDialogs.push_back(preselect);
    if (cardAddresses.empty()) return std::nullopt;
    auto v = cardAddresses.front();
    cardAddresses.pop_front();
    return v;
}

std::optional<std::vector<bool>> ScriptedUi::ChooseExpanders(
    const std::vector<ExpanderChoiceLine>& lines) {
    expanderDialogs.push_back(lines);
    // Scripted choices come first, so the limit on showings counts only once they have run out.
    if (!expanderChoices.empty()) {
        auto v = expanderChoices.front();
        expanderChoices.pop_front();
        return v;
    }
    // A script that would have the dialog shown again and again ends it.
    if (!expanderOkAsShown || expanderDialogs.size() > 100) return std::nullopt;
    std::vector<bool> marks;
    for (const auto& l : lines) marks.push_back(l.checked);
    return marks;
}

void ScriptedUi::AllDisable(bool autoMode) {
    ++allDisableCalls;
    state = autoMode ? State::BusyAuto : State::BusyManual;
}

void ScriptedUi::AllEnable(bool) {
    ++allEnableCalls;
    state = State::Idle;
}

}  // namespace isp
