#include "app/headless_ui.h"

#include <algorithm>
#include <cctype>

#include "common/short_string.h"

namespace isp {

namespace {
// Terminal colour for an attribute byte: bold and one of the eight colours.
std::string Sgr(std::uint8_t a) {
    std::string s = "\x1b[0";
    if (a & 8) s += ";1";
    if (a & 7) {
        s += ";3";
        s += static_cast<char>('0' + (a & 7));
    }
    s += 'm';
    return s;
}
}  // namespace

namespace {
// How often the live line of a terminal is redrawn for the rate alone.
constexpr std::uint32_t kLiveRedrawMs = 250;
}  // namespace

HeadlessUi::HeadlessUi(std::FILE* out, std::FILE* in, bool terminal, bool interactive, Clock& clock)
    : out_(out), in_(in), colour_(terminal), interactive_(interactive), clock_(clock) {
    model_.ZKinit({212, 208, 200}, {0, 0, 0});
    // One cell per character, as wide as the window's log.
    model_.ZKclear(84, 256, 1, 1);
}

std::string HeadlessUi::Render() const {
    const auto& line = model_.LineAt(model_.LineCount);
    const std::string text = RightTrim(line.Text());
    if (!colour_) return text;
    std::string s;
    std::uint8_t current = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t a = line.attr[i + 1];
        if (a != current) {
            s += Sgr(a);
            current = a;
        }
        s += text[i];
    }
    if (current != 0) s += "\x1b[0m";
    return s;
}

std::string HeadlessUi::RenderProgress() const {
    std::string s = RightTrim(message_) + "  " + std::to_string(model_.LastPercent) + "%";
    if (IsBlockStep(message_)) {
        const std::string details = meter_.BlockDetails();
        if (!details.empty()) s += "  " + details;
    }
    return s;
}

void HeadlessUi::ShowLive() {
    // On a terminal the line being written is shown as it changes.
    if (!colour_ || !pending_) return;
    const std::string text = progressShown_ ? RenderProgress() : Render();
    std::fprintf(out_, "\r%s\x1b[K", text.c_str());
    std::fflush(out_);
    drawnMs_ = clock_.TickMs();
}

void HeadlessUi::Finish() {
    if (!pending_) return;
    std::fprintf(out_, colour_ ? "\r%s\x1b[K\n" : "%s\n", Render().c_str());
    std::fflush(out_);
    pending_ = false;
}

void HeadlessUi::ZKclear() {
    Finish();
    model_.ZKclear();
}

void HeadlessUi::ZKadd(std::string_view message) {
    Finish();
    model_.ZKadd(message);
    message_ = std::string(message.substr(0, 255));
    progressShown_ = false;
    meter_.Restart();
    pending_ = true;
    ShowLive();
}

void HeadlessUi::ZKstatus(std::string_view text, int width, std::uint8_t attribute) {
    model_.ZKstatus(text, width, attribute);
    if (model_.LineCount == 0) return;
    progressShown_ = false;
    ShowLive();
}

void HeadlessUi::ZKprogress(std::int64_t position, std::int64_t total, int minStep) {
    if (model_.LineCount == 0) return;
    const int before = model_.LastPercent;
    model_.ZKprogress(position, total, minStep);
    const std::uint32_t now = clock_.TickMs();
    meter_.Update(now, position, total);
    const bool changed = model_.LastPercent != before;
    if (changed) progressShown_ = true;
    if (colour_) {
        if (changed || (progressShown_ && now - drawnMs_ >= kLiveRedrawMs)) ShowLive();
        return;
    }
    // Piped: a line now and then, so a long update is never silent.
    if (changed && meter_.PipedLineDue(now, model_.LastPercent)) {
        std::fprintf(out_, "%s\n", RenderProgress().c_str());
        std::fflush(out_);
    }
}

std::optional<std::string> HeadlessUi::ReadAnswer() {
    if (!interactive_ || !in_) return std::nullopt;
    char buf[256];
    if (!std::fgets(buf, sizeof buf, in_)) return std::nullopt;
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

MsgAnswer HeadlessUi::Message(std::string_view text, MsgKind, MsgButtons buttons) {
    Finish();
    std::fprintf(out_, "%.*s", static_cast<int>(std::min<std::size_t>(text.size(), 4096)),
                 text.data());
    if (buttons == MsgButtons::Ok) {
        std::fprintf(out_, "\n");
        std::fflush(out_);
        return MsgAnswer::Ok;
    }
    std::fprintf(out_, buttons == MsgButtons::YesNo ? " [y/N] " : " [y/N/a(ll)] ");
    std::fflush(out_);
    const auto answer = ReadAnswer();
    if (!answer) {
        std::fprintf(out_, "No\n");
        return MsgAnswer::No;
    }
    const char c = answer->empty()
                       ? 'n'
                       : static_cast<char>(std::tolower(static_cast<unsigned char>((*answer)[0])));
    if (c == 'y') return MsgAnswer::Yes;
    if (c == 'a' && buttons == MsgButtons::YesNoYesToAll) return MsgAnswer::YesToAll;
    return MsgAnswer::No;
}

std::optional<std::string> HeadlessUi::InputText(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial) {
    Finish();
    std::fprintf(out_, "%.*s - %.*s [%.*s]: ", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(prompt.size()), prompt.data(), static_cast<int>(initial.size()),
                 initial.data());
    std::fflush(out_);
    auto answer = ReadAnswer();
    if (!answer) {
        std::fprintf(out_, "(cancelled)\n");
        return std::nullopt;
    }
    if (answer->empty()) return std::string(initial);
    answer->resize(std::min<std::size_t>(answer->size(), 255));
    return answer;
}

std::optional<int> HeadlessUi::Choose(std::string_view caption, std::string_view question,
                                      const std::vector<ChoiceLine>& lines) {
    Finish();
    std::vector<ChoiceLine> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.text < b.text; });
    std::fprintf(out_, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(question.size()), question.data());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        std::fprintf(out_, "  %3zu  %s\n", i + 1, sorted[i].text.c_str());
    std::fprintf(out_, "Number: ");
    std::fflush(out_);
    const auto answer = ReadAnswer();
    if (!answer) {
        std::fprintf(out_, "(cancelled)\n");
        return std::nullopt;
    }
    const auto n = std::strtoul(answer->c_str(), nullptr, 10);
    if (n < 1 || n > sorted.size()) return std::nullopt;
    return sorted[n - 1].number;
}

}  // namespace isp

namespace isp {

std::optional<std::string> HeadlessUi::ChoosePort(const PortOptions&) {
    Finish();
    std::fprintf(out_, "Choose port (name or path): ");
    std::fflush(out_);
    auto answer = ReadAnswer();
    if (!answer || answer->empty()) {
        std::fprintf(out_, "(cancelled)\n");
        return std::nullopt;
    }
    answer->resize(std::min<std::size_t>(answer->size(), 255));
    return answer;
}

std::optional<int> HeadlessUi::ChooseCardAddress(int preselect) {
    Finish();
    const std::string shown = preselect == 255 ? "auto" : std::to_string(preselect);
    std::fprintf(out_, "Choose card address (auto, 0..15) [%s]: ", shown.c_str());
    std::fflush(out_);
    const auto answer = ReadAnswer();
    if (!answer) {
        std::fprintf(out_, "(cancelled)\n");
        return std::nullopt;
    }
    if (answer->empty()) return preselect;
    if (*answer == "auto") return 255;
    char* end = nullptr;
    const long n = std::strtol(answer->c_str(), &end, 10);
    if (end == answer->c_str() || *end != '\0' || n < 0 || n > 15) return std::nullopt;
    return static_cast<int>(n);
}

void HeadlessUi::ShowHidDevices(bool show) {
    if (!show) return;
    Finish();
    for (std::size_t i = 0; i < hidDevices_.size(); ++i)
        std::fprintf(out_, "  %zu  %s\n", i + 1, hidDevices_[i].c_str());
    std::fprintf(out_, "USB device (1..%zu): ", hidDevices_.size());
    std::fflush(out_);
    const auto answer = ReadAnswer();
    char* end = nullptr;
    const long n = answer ? std::strtol(answer->c_str(), &end, 10) : 0;
    if (!answer || end == answer->c_str() || *end != '\0' || n < 1 ||
        n > static_cast<long>(hidDevices_.size())) {
        std::fprintf(out_, "(cancelled)\n");
        hidPick_ = -1;  // no device: the session ends
        return;
    }
    hidPick_ = static_cast<int>(n - 1);
}

}  // namespace isp
