/*
 * Runs the session's log and questions over plain stdio streams. Log calls change the bottom line
 * of a LogModel; on a terminal ShowLive redraws that line in place, and Finish later writes it out
 * for good with a newline. Finish must come before the model moves on to another line and before a
 * question is printed, so the log calls that add or clear and the questions begin with it.
 * Questions read through ReadAnswer, where no answer at all means No or cancelled, while a bare
 * Enter is an empty answer with its own meaning. Output goes through Print and Flush, which turn
 * silent after the first write failure so that the session can continue.
 */
#include "app/headless_ui.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "app/headless_ports.h"
#include "app/headless_run.h"
#include "common/hex_text.h"
#include "common/short_string.h"
#include "link/tzkrs.h"
#include "session/command_line.h"
#include "session/expanders.h"

namespace isp {

namespace {
// Terminal colour for an attribute byte: bold and one of the eight colours.
std::string Sgr(std::uint8_t a) {
    // The leading 0 resets what an earlier code set, so each sequence stands alone. Attribute 9 (8
    // + 1) gives ESC[0;1;31m, bold red; attribute 8 gives ESC[0;1m, bold in the default colour.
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

// The streams are borrowed: nothing here closes them, and the destructor still writes through
// Finish, so they and the clock must outlive this object.
HeadlessUi::HeadlessUi(std::FILE* out, std::FILE* in, bool terminal, bool interactive, Clock& clock,
                       int columns)
    : out_(out), in_(in), colour_(terminal), interactive_(interactive), clock_(clock) {
    model_.ZKinit({212, 208, 200}, {0, 0, 0});
    // One cell per character: as wide as the window's log when piped, one
    // column short of the terminal's width on a terminal, so that no line
    // wraps (a wrapped line rewritten in place would show twice).
    if (terminal && columns > 1) width_ = std::clamp(columns - 1, 20, 255);
    // The model gets the same width that ShowLive cuts progress text to. On a terminal 80 columns
    // give 79, 10 give 20 and 400 give 255; with columns at 0 the width stays 84.
    model_.ZKclear(width_, 256, 1, 1);
}

// Builds the bottom line from the model, with trailing blanks removed. It reads the line numbered
// LineCount, so it must run before another line is added.
std::string HeadlessUi::Render() const {
    const auto& line = model_.LineAt(model_.LineCount);
    const std::string text = RightTrim(line.Text());
    if (!colour_) return text;
    std::string s;
    std::uint8_t current = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Attributes are indexed from 1 and the text from 0, hence the + 1. A colour code is
        // written only where the attribute changes, and the reset after the loop keeps the last
        // colour from running into later output.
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

// Starts from the text given to ZKadd rather than the model's line, and appends the model's
// percentage. ZKprogress therefore updates model and meter before this is called. Block steps also
// get the meter's details, once it has some.
std::string HeadlessUi::RenderProgress() const {
    std::string s = RightTrim(message_) + "  " + std::to_string(model_.LastPercent) + "%";
    if (IsBlockStep(message_)) {
        const std::string details = meter_.BlockDetails();
        if (!details.empty()) s += "  " + details;
    }
    return s;
}

void HeadlessUi::Print(const char* format, ...) {
    if (outGone_) return;
    std::va_list args;
    va_start(args, format);
    const int n = std::vfprintf(out_, format, args);
    va_end(args);
    // ferror stays set once a write has failed, so a failure that the return value did not show is
    // still caught here. OutputLost sets outGone_, which makes later calls return at the top.
    if (n < 0 || std::ferror(out_)) OutputLost(errno);
}

void HeadlessUi::Flush() {
    if (outGone_) return;
    // stdio buffers its output, so a full disk or closed reader often shows up only when the
    // buffer is written out here.
    if (std::fflush(out_) != 0 || std::ferror(out_)) OutputLost(errno);
}

void HeadlessUi::OutputLost(int error) {
    // A reader that went away (| head) or a full disk must never cut the
    // device's update short: the session goes on, its lines are dropped.
    outGone_ = true;
    // Written straight to stderr, since Print drops everything once outGone_ is set. Print and
    // Flush both test that flag first, so the loss is reported once.
    std::fprintf(stderr, "isp: %s\n", OutputGoneLine("standard output", error).c_str());
    std::fflush(stderr);
}

// The error must be the errno of the failed write. EPIPE gets its own wording because it means
// that the reader left, not that the output itself is faulty.
std::string OutputGoneLine(std::string_view what, int error) {
    std::string line(what);
    if (error == EPIPE)
        line += " is gone (its reader closed it)";
    else
        line += std::string(": cannot write: ") + std::strerror(error);
    return line + "; the session goes on without it";
}

void HeadlessUi::ShowLive() {
    // On a terminal the line being written is shown as it changes.
    if (quiet || !colour_ || !pending_) return;
    std::string text = progressShown_ ? RenderProgress() : Render();
    // The progress details may run longer than the line: cut, never wrap.
    if (progressShown_ && text.size() > static_cast<std::size_t>(width_))
        text.resize(static_cast<std::size_t>(width_));
    // The carriage return goes back to the start of the line and ESC[K erases what a longer
    // earlier text left behind. There is no newline, so the line stays open for the next redraw
    // and needs the flush to become visible.
    Print("\r%s\x1b[K", text.c_str());
    Flush();
    // ZKprogress measures its redraw interval from here, so a redraw for any reason postpones the
    // next one made for the rate alone.
    drawnMs_ = clock_.TickMs();
}

// Closes the open line at most once: pending_ is cleared on both paths, so repeated calls print
// nothing more. It prints the model's line through Render, so on a terminal the meter's details
// disappear from the finished line.
void HeadlessUi::Finish() {
    if (!pending_) return;
    // Quiet: a line is shown only when it says something went wrong.
    const auto& line = model_.LineAt(model_.LineCount);
    // The mask drops the bold bit, so attributes 1 and 9 both count as red. One red character
    // anywhere is enough to show the whole line in quiet mode.
    const bool red = std::any_of(line.attr.begin(), line.attr.end(),
                                 [](std::uint8_t a) { return (a & 7) == 1; });
    if (quiet && !red) {
        pending_ = false;
        return;
    }
    Print(colour_ ? "\r%s\x1b[K\n" : "%s\n", Render().c_str());
    Flush();
    pending_ = false;
}

void HeadlessUi::ZKclear() {
    // The open line exists only in the model, so it has to be printed before the model is cleared.
    Finish();
    model_.ZKclear();
}

void HeadlessUi::ZKadd(std::string_view message) {
    // Must precede the model's ZKadd: afterwards LineCount names the new line, and the old one
    // would never be printed.
    Finish();
    model_.ZKadd(message);
    message_ = std::string(message.substr(0, 255));
    // Someone has to act on the device: said on stderr too, for a line that
    // watches stderr or a log of it.
    if (message_ == "Power off and next power on the device" || message_ == "Plug the USB cable") {
        // The wait is recognised by the exact message text, so rewording either message where it
        // is sent would stop both this notice and the wait's start time. The notice ignores quiet
        // mode.
        personSince_ = clock_.TickMs();
        std::fprintf(stderr, "isp: waiting for someone to act on the device: %s (%s)\n",
                     message_.c_str(),
                     personWaitSeconds == 0
                         ? "no time limit; --person-wait sets one"
                         : ("--person-wait " + std::to_string(personWaitSeconds) + " s").c_str());
        std::fflush(stderr);
    }
    progressShown_ = false;
    // The new line starts as plain text with a fresh meter, so neither the percentage form nor the
    // rate of the previous step carries over.
    meter_.Restart();
    pending_ = true;
    ShowLive();
}

void HeadlessUi::ZKstatus(std::string_view text, int width, std::uint8_t attribute) {
    // Any status word ends the wait for a person, even when the log has no line to put it on.
    personSince_.reset();
    model_.ZKstatus(text, width, attribute);
    if (model_.LineCount == 0) return;
    // Goes back to the model's line, so the status word replaces the percentage and details on the
    // terminal.
    progressShown_ = false;
    ShowLive();
}

void HeadlessUi::ZKprogress(std::int64_t position, std::int64_t total, int minStep) {
    if (model_.LineCount == 0) return;
    // Taken before the update because the model decides, with minStep, whether the percentage
    // moves; comparing the two values tells whether there is something new to show.
    const int before = model_.LastPercent;
    model_.ZKprogress(position, total, minStep);
    const std::uint32_t now = clock_.TickMs();
    meter_.Update(now, position, total);
    const bool changed = model_.LastPercent != before;
    if (changed) progressShown_ = true;
    if (colour_) {
        // The subtraction is unsigned, so it survives the tick counter's wrap: drawn at 4294967200
        // and now at 104 gives 200 ms, still under the 250 ms limit. Without a new percentage the
        // line is redrawn only if it already shows one.
        if (changed || (progressShown_ && now - drawnMs_ >= kLiveRedrawMs)) ShowLive();
        return;
    }
    // Piped: a line now and then, so a long update is never silent.
    if (!quiet && changed && meter_.PipedLineDue(now, model_.LastPercent)) {
        // Progress lines are complete lines of their own. The log line stays pending, and Finish
        // still prints it afterwards with its final state.
        Print("%s\n", RenderProgress().c_str());
        Flush();
    }
}

// Returns nothing when the run is not interactive, there is no input stream, or the read ends or
// fails before giving text. An empty string means that Enter was pressed, so callers must keep the
// two apart.
std::optional<std::string> HeadlessUi::ReadAnswer() {
    if (!interactive_ || !in_) return std::nullopt;
    char buf[256];
    if (!std::fgets(buf, sizeof buf, in_)) return std::nullopt;
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

MsgAnswer HeadlessUi::Message(std::string_view text, MsgKind kind, MsgButtons buttons) {
    Finish();
    // Quiet drops only notices that need no decision and report no error. Anything with a Yes/No
    // choice is still shown, since its answer steers the session.
    if (quiet && buttons == MsgButtons::Ok && kind != MsgKind::Error) return MsgAnswer::Ok;
    // Message boxes break lines with CR LF; the terminal wants LF.
    std::string shown(text.substr(0, std::min<std::size_t>(text.size(), 4096)));
    // The search resumes at p, where the LF now stands after the CR before it was removed, so the
    // text is not rescanned from its start.
    for (std::size_t p = shown.find("\r\n"); p != std::string::npos; p = shown.find("\r\n", p))
        shown.erase(p, 1);
    // The Ok branch adds its own newline, so one trailing newline is removed to avoid a blank
    // line.
    if (buttons == MsgButtons::Ok && !shown.empty() && shown.back() == '\n') shown.pop_back();
    Print("%s", shown.c_str());
    if (buttons == MsgButtons::Ok) {
        Print("\n");
        Flush();
        return MsgAnswer::Ok;
    }
    Print(buttons == MsgButtons::YesNo ? " [y/N] " : " [y/N/a(ll)] ");
    Flush();
    const auto answer = ReadAnswer();
    if (!answer) {
        // Completes the prompt's line, so a log of an unattended run shows which answer was taken.
        Print("No\n");
        return MsgAnswer::No;
    }
    // Only the first letter counts, in either case: "Yes" and "y" both mean yes. Enter or any
    // other letter means No, and "a" does too unless the question offered it.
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
    Print("%.*s - %.*s [%.*s]: ", static_cast<int>(caption.size()), caption.data(),
          static_cast<int>(prompt.size()), prompt.data(), static_cast<int>(initial.size()),
          initial.data());
    Flush();
    auto answer = ReadAnswer();
    if (!answer) {
        Print("(cancelled)\n");
        return std::nullopt;
    }
    // Enter accepts the initial value shown in brackets, so an empty text cannot be entered over a
    // non-empty one.
    if (answer->empty()) return std::string(initial);
    answer->resize(std::min<std::size_t>(answer->size(), 255));
    return answer;
}

std::optional<int> HeadlessUi::Choose(std::string_view caption, std::string_view question,
                                      const std::vector<ChoiceLine>& lines) {
    Finish();
    // Sorts a copy for display; the caller's order is untouched. What is returned is the line's
    // own number, not its position: with B (7) and A (4), A is listed first and the answer 1
    // returns 4.
    std::vector<ChoiceLine> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.text < b.text; });
    Print("%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
          static_cast<int>(question.size()), question.data());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        Print("  %3zu  %s\n", i + 1, sorted[i].text.c_str());
    Print("Number: ");
    Flush();
    const auto answer = ReadAnswer();
    if (!answer) {
        Print("(cancelled)\n");
        return std::nullopt;
    }
    const auto n = std::strtoul(answer->c_str(), nullptr, 10);
    // Text without a leading number parses as 0 and an overflowing one as the largest value, so
    // both fall outside the range and cancel.
    if (n < 1 || n > sorted.size()) return std::nullopt;
    return sorted[n - 1].number;
}

}  // namespace isp

namespace isp {

std::optional<std::string> HeadlessUi::ChoosePort(const PortOptions&) {
    Finish();
    // The ports on offer, numbered in the port list's order, with what the
    // system knows of each.
    std::vector<PortFacts> ports = systemPorts ? systemPorts() : std::vector<PortFacts>{};
    std::stable_sort(ports.begin(), ports.end(), [](const PortFacts& a, const PortFacts& b) {
        // The arguments are swapped to turn "greater" into the "less" that the sort expects,
        // giving ascending order.
        return PortNameGreater(b.name, a.name);
    });
    if (systemPorts) {
        if (ports.empty()) Print("No serial ports found.\n");
        const auto lines = PortLines(ports);
        for (std::size_t i = 0; i < lines.size(); ++i) Print("%4zu  %s\n", i + 1, lines[i].c_str());
    }
    Print(ports.empty() ? "Choose port (name or path): " : "Choose port (number, name or path): ");
    Flush();
    auto answer = ReadAnswer();
    if (!answer || answer->empty()) {
        Print("(cancelled)\n");
        return std::nullopt;
    }
    // A number of the list names its port; a path stays a path.
    if (!ports.empty() && answer->size() <= 4 &&
        std::all_of(answer->begin(), answer->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The test above admits one to four digits only, so stoul can neither throw nor overflow.
        // A longer run of digits is treated as a name, while a short number outside the list
        // cancels instead of being tried as a port.
        const std::size_t n = static_cast<std::size_t>(std::stoul(*answer));
        if (n >= 1 && n <= ports.size()) return ports[n - 1].name.substr(0, 255);
        Print("(no port %zu)\n", n);
        return std::nullopt;
    }
    answer->resize(std::min<std::size_t>(answer->size(), 255));
    // Windows: com5, \\.\COM5 (and 5 when no list is shown) name COM5.
    if (windowsPortNames) {
        // An answer that does not parse as a Windows port name is not refused; it is returned
        // below as typed.
        const CommandLinePort port = PortFromArgument(*answer, true);
        if (port.valid) return port.name;
    }
    return answer;
}

std::optional<int> HeadlessUi::ChooseCardAddress(int preselect) {
    Finish();
    // 255 stands for automatic addressing, both in the preselection and in the result.
    const std::string shown = preselect == 255 ? "auto" : std::to_string(preselect);
    Print("Choose card address (auto, 0..15) [%s]: ", shown.c_str());
    Flush();
    const auto answer = ReadAnswer();
    if (!answer) {
        Print("(cancelled)\n");
        return std::nullopt;
    }
    if (answer->empty()) return preselect;
    if (*answer == "auto") return 255;
    char* end = nullptr;
    const long n = std::strtol(answer->c_str(), &end, 10);
    // The whole answer must be a number from 0 to 15: "12a", "16" and "Auto" all cancel rather
    // than ask again.
    if (end == answer->c_str() || *end != '\0' || n < 0 || n > 15) return std::nullopt;
    return static_cast<int>(n);
}

void HeadlessUi::ShowHidDevices(bool show) {
    if (!show) return;
    Finish();
    for (std::size_t i = 0; i < hidDevices_.size(); ++i)
        Print("  %zu  %s\n", i + 1, hidDevices_[i].c_str());
    Print("USB device (1..%zu): ", hidDevices_.size());
    Flush();
    const auto answer = ReadAnswer();
    char* end = nullptr;
    const long n = answer ? std::strtol(answer->c_str(), &end, 10) : 0;
    // The missing answer is tested first because end is still null then and must not be
    // dereferenced. With no devices listed every number exceeds the size, so the question can only
    // be cancelled.
    if (!answer || end == answer->c_str() || *end != '\0' || n < 1 ||
        n > static_cast<long>(hidDevices_.size())) {
        Print("(cancelled)\n");
        hidPick_ = -1;  // no device: the session ends
        return;
    }
    // Stored counting from 0, so the answer 1 becomes 0. PickedHidDevice hands the value out once
    // and empties it.
    hidPick_ = static_cast<int>(n - 1);
}

namespace {

// Line numbers (1-based) separated by commas or blanks; nothing when one is
// not a line number.
std::optional<std::vector<std::size_t>> LineNumbers(const std::string& text, std::size_t count) {
    std::vector<std::size_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ',' || text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t n = 0;
        std::size_t digits = 0;
        // Stopping at six digits keeps n from overflowing. A seventh digit is then no separator,
        // so the check below rejects the text.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 6) {
            n = n * 10 + static_cast<std::size_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || n < 1 || n > count) return std::nullopt;
        if (i < text.size() && text[i] != ',' && text[i] != ' ') return std::nullopt;
        out.push_back(n);
    }
    // "1,3 5" gives 1, 3, 5, and repeats are kept. "1-3" and "0" are rejected, but a text of
    // separators alone gives an empty list, which the caller takes as choosing no line.
    return out;
}

}  // namespace

std::optional<std::vector<bool>> HeadlessUi::ChooseExpanders(
    const std::vector<ExpanderChoiceLine>& lines) {
    Finish();
    Print("Choose expanders to update\n");
    for (std::size_t i = 0; i < lines.size(); ++i)
        Print("  %3zu  %s %s\n", i + 1,
              !lines[i].enabled  ? "   "
              : lines[i].checked ? "[x]"
                                 : "[ ]",
              RightTrim(lines[i].text).c_str());
    // marks runs parallel to lines, index for index. Disabled lines keep the mark they came with
    // in every branch that starts from it, and chosen leaves them out of the printed list.
    std::vector<bool> marks;
    for (const auto& l : lines) marks.push_back(l.checked);
    const auto chosen = [&](const std::vector<bool>& m) {
        std::string list;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].enabled && m[i])
                list += (list.empty() ? "" : ", ") + std::string("0x") +
                        HexDigits(static_cast<std::uint32_t>(lines[i].address), 4);
        Print("Chosen: %s\n", list.empty() ? "none" : list.c_str());
        Flush();
        return m;
    };
    const bool anyEnabled =
        std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.enabled; });
    // The sources are tried in order: preset, automatic mode, then the terminal. The first two
    // always return, so a run with either never reaches the prompt.
    if (expanderPreset) {
        std::vector<std::uint16_t> missing;
        const auto preset = ChoiceFromPreset(lines, *expanderPreset, missing);
        // Printed before the result is examined, so the addresses that could not be matched are
        // named even when the choice is then cancelled.
        PrintMissingExpanders(missing);
        if (!preset) {
            Print("(cancelled)\n");
            return std::nullopt;
        }
        return chosen(*preset);
    }
    if (automatic && automatic()) {
        // The preselection is the choice; with nothing preselected there is
        // nothing to do.
        bool any = false;
        for (std::size_t i = 0; i < lines.size(); ++i) any = any || (lines[i].enabled && marks[i]);
        // Cancels only if some line could have been chosen. When no line is enabled the marks are
        // returned as they are, with "Chosen: none" printed.
        if (anyEnabled && !any) {
            Print("(nothing preselected)\n");
            return std::nullopt;
        }
        return chosen(marks);
    }
    for (;;) {
        Print("Expanders to update (numbers, all, none) [as marked]: ");
        Flush();
        const auto answer = ReadAnswer();
        // This also ends the loop for a run without a terminal or at end of input; otherwise the
        // question would repeat forever.
        if (!answer) {
            Print("(cancelled)\n");
            return std::nullopt;
        }
        std::string a = *answer;
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a.empty()) return chosen(marks);
        if (a == "all" || a == "none") {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].enabled) marks[i] = a == "all";
            return chosen(marks);
        }
        if (const auto numbers = LineNumbers(a, lines.size())) {
            // Typed numbers replace the preselection instead of adding to it: with 1 and 2 marked,
            // the answer "3" leaves only 3 marked among the enabled lines. A number naming a
            // disabled line is skipped.
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].enabled) marks[i] = false;
            for (const std::size_t n : *numbers)
                if (lines[n - 1].enabled) marks[n - 1] = true;
            return chosen(marks);
        }
        Print("?\n");
    }
}

}  // namespace isp
