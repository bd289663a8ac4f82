#include "session/programming.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "common/device_sets.h"
#include "common/layout_table.h"
#include "common/loader_commands.h"
#include "common/log_words.h"
#include "firmware/catalogue.h"
#include "firmware/chip_registers.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/block_address.h"
#include "session/option_registers.h"
#include "session/step_io.h"
#include "session/steps.h"

namespace isp {

namespace {

inline constexpr int kAttempts = 3;
inline constexpr std::uint32_t kBlankWaitMs = 2200;
inline constexpr std::int64_t kBlankProgressEnd = 8192;
// Automatic runs only: the progress past which a blank check counts as one
// that never ends (twice a whole memory), and the bytes that are neither a
// progress mark nor the end it may take.
inline constexpr std::int64_t kBlankCounterLimit = 2 * kBlankProgressEnd;
inline constexpr std::int64_t kBlankNoiseLimit = 256;
inline constexpr std::uint16_t kEraseTiming = 16000;
inline constexpr std::uint16_t kWriteTiming = 65;
inline constexpr std::uint32_t kPreErasePauseMs = 175;
inline constexpr std::uint32_t kPostWritePauseMs = 800;

// A pause that keeps the window alive (no time limit of its own).
void PauseMs(LinkEnv& link, std::uint32_t ms) {
    link.s.WaitCountdownMs = 0;
    // With a 32-bit tick the unsigned difference stays right across a wrap: start 0xFFFFFFF0 and
    // now 0x10 give 32 ms.
    const std::uint32_t start = link.clock.TickMs();
    while (link.clock.TickMs() - start < ms && !link.s.StopRequested) Pace(link);
}

// The flash unlock keys the chip needs before an erase.
bool SendUnlockKeys(LinkEnv& link, const LayoutInfo& layout, std::uint16_t code) {
    const auto pair = [&](std::initializer_list<std::uint8_t> a,
                          std::initializer_list<std::uint8_t> b) {
        return CommandBytes(link, a) && CommandBytes(link, b);
    };
    if (InSet(code, sets::kOwnUnlockKeys))
        return pair({'(', 0x8C, 0x9D, 0xAE, 0xBF}, {'T', 0x13, 0x14, 0x15, 0x16});
    if (layout.unlock == UnlockKeys::Chip32 || InSet(code, sets::kExpandersWithUnlockKeys)) {
        if (InSet(code, sets::kNoUnlockKeys)) return true;
        return pair({'(', 0x45, 0x67, 0x01, 0x23}, {'T', 0xCD, 0xEF, 0x89, 0xAB});
    }
    switch (layout.unlock) {
        case UnlockKeys::Chip32Reversed:
            return pair({'(', 0xBF, 0xAE, 0x9D, 0x8C}, {'T', 0x16, 0x15, 0x14, 0x13});
        case UnlockKeys::FlashKeys:
            if (!CommandBytes(link, chip::kFlashKey1) || !CommandBytes(link, chip::kFlashKey2))
                return false;
            link.s.FlashKeysSent = true;
            return true;
        case UnlockKeys::Chip512K:
            return pair({'(', 0x60}, {'T', 0xD0});
        default:
            return true;
    }
}

// Retry starts the next attempt; Stopped ends the whole pass.
enum class Blank { Ok, Retry, Stopped };

// Waits for the boot loader's blank check: '.' while it checks, '+' (or any
// other byte with nothing counted) when the memory is blank, '-' when not.
Blank BlankCheck(LinkEnv& link, std::uint32_t layout) {
    Ui& ui = link.ui;
    StatusOk(ui);
    ui.ZKadd("Blank checking");
    SendTiming(link, kReadTiming);
    if (link.s.StopRequested) return Blank::Stopped;
    ui.ZKprogress(0, kBlankProgressEnd, 1);
    const std::uint8_t query = cmd::kBlankCheck;
    DiscardWaitingInput(link);
    SendFrame(link, std::span<const std::uint8_t>(&query, 1));
    const std::uint16_t step = BlankCheckStep(layout);
    std::int64_t counter = 0;
    std::int64_t others = 0;
    for (;;) {
        const auto b = WaitByte(link, kBlankWaitMs);
        if (link.s.StopRequested) return Blank::Stopped;
        if (!b || *b == '-') {
            WaitSilence(link);
            return link.s.StopRequested ? Blank::Stopped : Blank::Retry;
        }
        if (*b == '.') counter += step;
        if (*b == '+') counter = 0;
        if (*b != '.' && *b != '+') ++others;
        // A whole memory is checked in kBlankProgressEnd steps: a device that
        // keeps sending far past that (or sends noise) would keep an
        // automatic run, which has no Stop, here for ever.
        if (link.s.AutoMode && (counter > kBlankCounterLimit || others > kBlankNoiseLimit)) {
            StopAtLimit(link.s,
                        "the blank check did not end (" +
                            std::string(others > kBlankNoiseLimit
                                            ? "the device sends bytes that are no answer"
                                            : "far more progress marks than a whole memory") +
                            ")");
            return Blank::Stopped;
        }
        ui.ZKprogress(counter, kBlankProgressEnd, 1);
        if (counter == 0) {
            StatusOk(ui);
            return Blank::Ok;
        }
    }
}

// Writes the blocks of the image that need writing.
bool WriteBlocks(SessionEnv& env, LinkEnv& link, const LayoutInfo& layout) {
    SessionState& s = env.ctx.session;
    const std::uint8_t prefix = cmd::WriteCommand(s.IspVersion >= "500");
    const bool every = WritesEveryBlock(layout.payloadLength, s.DeviceCode);
    const auto& image = env.ctx.loader.FirmwareImage;
    const std::uint32_t n = layout.writeBlocks;
    std::vector<std::uint8_t> msg;
    for (std::uint32_t b = FirstBlock(layout); b < n; ++b) {
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(kBlockLength * b);
        const auto last = first + kBlockLength;
        if (every || !std::all_of(first, last, [](std::uint8_t v) { return v == 0xFF; })) {
            const BlockAddressBytes addr = BlockAddress(layout, b);
            msg.assign(1, prefix);
            msg.insert(msg.end(), addr.view().begin(), addr.view().end());
            msg.insert(msg.end(), first, last);
            SendCommand(link, msg, false);
            if (s.StopRequested) return false;
            s.BytesWritten += kBlockLength;
        }
        env.ctx.ui.ZKprogress(b, static_cast<std::int64_t>(n) - 1, 1);
    }
    return true;
}

// The finishing commands of the layout after a good verification.
bool Finish(LinkEnv& link, const LayoutInfo& layout) {
    // This command must be accepted before OK is shown, while the other two finishing commands
    // follow the OK. A layout with none of the three sends nothing and succeeds.
    if (layout.finish == FinishCommand::OptionBytes && !CommandBytes(link, {'2'})) return false;
    StatusOk(link.ui);
    if (layout.finish == FinishCommand::Protect && !CommandBytes(link, {0xCC, 'V', 0xAE}))
        return false;
    if (layout.finish == FinishCommand::FlashKeysBoth &&
        !CommandBytes(link, {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}))
        return false;
    return true;
}

}  // namespace

std::uint16_t BlankCheckStep(std::uint32_t layout) {
    const LayoutInfo* l = ClassifyLength(layout);
    // An unclassified length falls back to 32, which fills the 8192 bar after 256 dots.
    return l ? l->blankStep : 32;
}

bool WritesEveryBlock(std::uint32_t layout, std::uint16_t code) {
    // `layout` is a payload length. A length that cannot be classified gives null, which is tested
    // before use, and the device code then decides.
    const LayoutInfo* l = ClassifyLength(layout);
    if ((l && HasOptionBytes(*l)) || layout == 1'266'868) return true;
    return InSet(code, sets::kWritesEveryBlock);
}

namespace {

// The erase: unlock keys, the write-enable command where the device needs
// it, the erase command (twice on the classic chips), then the blank check.
Blank Erase(SessionEnv& env, LinkEnv& link, const LayoutInfo& layout) {
    SessionState& s = env.ctx.session;
    env.ctx.ui.ZKadd("Erasing");
    if (!SendUnlockKeys(link, layout, s.DeviceCode)) return Blank::Stopped;
    if (InSet(s.DeviceCode, sets::kWriteEnableDevices)) {
        // Write sends the counterpart 0x1D 0x00 after the last block, so both places must use the
        // same device set.
        if (!CommandBytes(link, {0x1D, 0x12})) return Blank::Stopped;
        PauseMs(link, kPreErasePauseMs);
        if (s.StopRequested) return Blank::Stopped;
    }
    const int passes = layout.group == LayoutGroup::Classic ? 2 : 1;
    const std::uint8_t erase = cmd::EraseCommand(s.IspVersion >= "500");
    // The timing is sent again before each erase command. A refused erase returns Stopped, not
    // Retry, so only the blank check can ask for another attempt.
    for (int p = 0; p < passes; ++p) {
        SendTiming(link, kEraseTiming);
        if (s.StopRequested || !CommandBytes(link, {erase}, true)) return Blank::Stopped;
    }
    return BlankCheck(link, layout.payloadLength);
}

// The write: every block that needs it, framed by the write-enable
// commands where the device needs them. False on Stop or a refusal.
bool Write(SessionEnv& env, LinkEnv& link, const LayoutInfo& layout) {
    SessionState& s = env.ctx.session;
    env.ctx.ui.ZKadd(WritesToMemory(s.DeviceCode) ? "Writing to memory" : "Programming");
    // Replaces the timing set by the blank check, so it has to come after Erase and before the
    // first block.
    SendTiming(link, kWriteTiming);
    if (s.StopRequested || !WriteBlocks(env, link, layout)) return false;
    if (InSet(s.DeviceCode, sets::kWriteEnableDevices)) {
        if (!CommandBytes(link, {0x1D, 0x00})) return false;
        PauseMs(link, kPostWritePauseMs);
        if (s.StopRequested) return false;
    }
    StatusOk(env.ctx.ui);
    return true;
}

// The option registers before an attempt: where the pass goes when they
// send it elsewhere, nothing when the attempt goes on.
std::optional<ProgramResult> OptionRegistersFirst(SessionEnv& env) {
    // kOptionsNone and kOptionsOk both take the default branch and let the attempt go on.
    switch (OptionRegisters(env, true)) {
        case kOptionsFailed:  // stopped inside the step: ExitCode as the step left it
            return env.ctx.session.StopRequested ? ProgramResult::Stopped
                                                 : ProgramResult::SkipToRecord;
        case kOptionsRestartT:
            return ProgramResult::RestartT;
        case kOptionsRestartE:
            return ProgramResult::RestartE;
        default:
            return std::nullopt;
    }
}

}  // namespace

ProgramResult ProgramDevice(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    Ui& ui = env.ctx.ui;
    const LayoutInfo* layout = env.ctx.loader.ImageLayout;
    // Leaves ExitCode untouched, unlike the `stopped` helper below.
    if (layout == nullptr) return ProgramResult::Stopped;
    LinkEnv link = env.Link();
    const auto stopped = [&] {
        env.ctx.ExitCode = kExitNotCompleted;
        return ProgramResult::Stopped;
    };
    for (int attempt = 1;; ++attempt) {
        s.AttemptStarted = true;
        s.KeepAliveTicks = 0;
        // The fourth round exists only to report failure after three full attempts.
        if (attempt > kAttempts) {
            env.ctx.ExitCode = kExitNotCompleted;
            return ProgramResult::Failed;
        }
        ui.AllDisable(!WritesToMemory(s.DeviceCode) || s.AutoMode);
        // Repeated on every attempt, before the erase. A result here leaves at once, and ExitCode
        // is not set on this path.
        if (const auto elsewhere = OptionRegistersFirst(env)) return *elsewhere;
        if (s.StopRequested) return stopped();
        Resync(link);
        if (s.StopRequested) return stopped();

        if (!InSet(s.DeviceCode, sets::kNoEraseStep)) {
            const Blank blank = Erase(env, link, *layout);
            if (blank == Blank::Stopped) return stopped();
            if (blank == Blank::Retry) continue;
        }
        if (!Write(env, link, *layout)) return stopped();

        const bool same = Compare_uP(env, "Verifying", true);
        // Tested before `same`, so a comparison cut short by Stop is not taken for a mismatch and
        // retried.
        if (s.StopRequested) return stopped();
        if (same) {
            if (!Finish(link, *layout)) return stopped();
            if (CompletesByItself(s.DeviceCode)) s.AwaitCompletion = true;
            // Set only after a good verification and accepted finishing commands; a refusal in
            // Finish leaves it unchanged.
            s.Programmed = true;
            return ProgramResult::Verified;
        }
        StatusError(ui);
    }
}

}  // namespace isp
