#include "session/programming.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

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
inline constexpr std::uint16_t kEraseTiming = 16000;
inline constexpr std::uint16_t kWriteTiming = 65;
inline constexpr std::uint32_t kPreErasePauseMs = 175;
inline constexpr std::uint32_t kPostWritePauseMs = 800;

// A pause that keeps the window alive (no time limit of its own).
void PauseMs(LinkEnv& link, std::uint32_t ms) {
    link.s.WaitCountdownMs = 0;
    const std::uint32_t start = link.clock.TickMs();
    while (link.clock.TickMs() - start < ms && !link.s.StopRequested) Pace(link);
}

// The flash unlock keys the chip needs before an erase.
bool SendUnlockKeys(LinkEnv& link, std::uint32_t layout, std::uint16_t code) {
    const auto pair = [&](std::initializer_list<std::uint8_t> a,
                          std::initializer_list<std::uint8_t> b) {
        return CommandBytes(link, a) && CommandBytes(link, b);
    };
    if (code == 262) return pair({'(', 0x8C, 0x9D, 0xAE, 0xBF}, {'T', 0x13, 0x14, 0x15, 0x16});
    if (OneOf(layout, {29'636, 59'204, 120'452, 122'884, 253'508, 532'292}) ||
        (code >= 201 && code <= 207)) {
        if (OneOf(code, {26, 100, 105})) return true;
        return pair({'(', 0x45, 0x67, 0x01, 0x23}, {'T', 0xCD, 0xEF, 0x89, 0xAB});
    }
    if (layout == 63'428) return pair({'(', 0xBF, 0xAE, 0x9D, 0x8C}, {'T', 0x16, 0x15, 0x14, 0x13});
    if (OneOf(layout, {54'980, 261'956})) {
        if (!CommandBytes(link, chip::kFlashKey1) || !CommandBytes(link, chip::kFlashKey2))
            return false;
        link.s.FlashKeysSent = true;
        return true;
    }
    if (layout == 524'292) return pair({'(', 0x60}, {'T', 0xD0});
    return true;
}

enum class Blank { Ok, Retry, Stopped };

// Waits for the boot loader's blank check: '.' while it checks, '+' (or any
// other byte with nothing counted) when the memory is blank, '-' when not.
Blank BlankCheck(LinkEnv& link, std::uint32_t layout) {
    Ui& ui = link.ui;
    ui.ZKstatus("ok", 4, 0);
    ui.ZKadd("Blank checking");
    SendTiming(link, kReadTiming);
    if (link.s.StopRequested) return Blank::Stopped;
    ui.ZKprogress(0, kBlankProgressEnd, 1);
    const std::uint8_t query = 0x95;
    SendFrame(link, std::span<const std::uint8_t>(&query, 1));
    const std::uint16_t step = BlankCheckStep(layout);
    std::int64_t counter = 0;
    for (;;) {
        const auto b = WaitByte(link, kBlankWaitMs);
        if (link.s.StopRequested) return Blank::Stopped;
        if (!b || *b == '-') {
            WaitSilence(link);
            return link.s.StopRequested ? Blank::Stopped : Blank::Retry;
        }
        if (*b == '.') counter += step;
        if (*b == '+') counter = 0;
        ui.ZKprogress(counter, kBlankProgressEnd, 1);
        if (counter == 0) {
            ui.ZKstatus("ok", 4, 0);
            return Blank::Ok;
        }
    }
}

// Writes the blocks of the image that need writing.
bool WriteBlocks(SessionEnv& env, LinkEnv& link, const LayoutInfo& layout) {
    const SessionState& s = env.ctx.session;
    const std::uint8_t prefix = s.IspVersion < "500" ? '#' : 0x83;
    const bool every = WritesEveryBlock(layout.payloadLength, s.DeviceCode);
    const std::vector<std::uint8_t>& image = env.ctx.loader.FirmwareImage;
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
        }
        env.ctx.ui.ZKprogress(b, static_cast<std::int64_t>(n) - 1, 1);
    }
    return true;
}

// The finishing commands of the layout after a good verification.
bool Finish(LinkEnv& link, std::uint32_t layout) {
    if (OneOf(layout, {6'475, 8'523, 34'923, 137'355, 33'867, 67'659, 135'243}) &&
        !CommandBytes(link, {'2'}))
        return false;
    link.ui.ZKstatus("ok", 4, 0);
    if (layout == 105'675 && !CommandBytes(link, {0xCC, 'V', 0xAE})) return false;
    if (OneOf(layout, {1'064'516, 2'145'860}) &&
        !CommandBytes(link, {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}))
        return false;
    return true;
}

}  // namespace

std::uint16_t BlankCheckStep(std::uint32_t layout) {
    struct Row {
        std::uint32_t layout;
        std::uint16_t step;
    };
    // Layouts not listed (65540, 57348, 105675, 132075, 137355, 33867, 67659,
    // 135243) count 32 per '.'.
    static constexpr Row kSteps[] = {{2'145'860, 1}, {1'064'516, 2},  {29'636, 3},  {532'292, 4},
                                     {524'292, 4},   {253'508, 7},    {261'956, 8}, {118'340, 16},
                                     {120'452, 16},  {122'884, 17},   {63'428, 35}, {59'204, 36},
                                     {54'980, 39},   {1'266'868, 52}, {28'676, 64}, {32'772, 64},
                                     {34'923, 69},   {262'088, 128},  {6'475, 327}, {8'523, 372}};
    for (const Row& r : kSteps)
        if (r.layout == layout) return r.step;
    return 32;
}

bool WritesEveryBlock(std::uint32_t layout, std::uint16_t code) {
    const LayoutInfo* l = ClassifyLength(layout);
    if ((l && HasOptionBytes(*l)) || layout == 1'266'868) return true;
    return OneOf(code, {29,  30,  37,  42,  100, 102, 105, 116, 119, 120, 121, 122,
                        123, 124, 125, 131, 135, 136, 140, 141, 142, 144, 150, 262});
}

ProgramResult ProgramDevice(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    Ui& ui = env.ctx.ui;
    const LayoutInfo* layout = env.ctx.loader.ImageLayout;
    if (layout == nullptr) return ProgramResult::Stopped;
    LinkEnv link = env.Link();
    const std::uint32_t L = layout->payloadLength;
    const auto stopped = [&] {
        env.ctx.ExitCode = kExitNotCompleted;
        return ProgramResult::Stopped;
    };
    for (int attempt = 1;; ++attempt) {
        s.AttemptStarted = true;
        s.KeepAliveTicks = 0;
        if (attempt > kAttempts) {
            env.ctx.ExitCode = kExitNotCompleted;
            return ProgramResult::Failed;
        }
        ui.AllDisable(!WritesToMemory(s.DeviceCode) || s.AutoMode);

        switch (OptionRegisters(env, true)) {
            case kOptionsFailed:  // stopped inside the step: ExitCode as the step left it
                return s.StopRequested ? ProgramResult::Stopped : ProgramResult::SkipToRecord;
            case kOptionsRestartT:
                return ProgramResult::RestartT;
            case kOptionsRestartE:
                return ProgramResult::RestartE;
            default:
                break;
        }
        if (s.StopRequested) return stopped();
        Resync(link);
        if (s.StopRequested) return stopped();

        if (!OneOf(s.DeviceCode, {29, 30, 37, 42, 137})) {
            ui.ZKadd("Erasing");
            if (!SendUnlockKeys(link, L, s.DeviceCode)) return stopped();
            if (OneOf(s.DeviceCode, {49, 92})) {
                if (!CommandBytes(link, {0x1D, 0x12})) return stopped();
                PauseMs(link, kPreErasePauseMs);
                if (s.StopRequested) return stopped();
            }
            const int passes = layout->group == LayoutGroup::Classic ? 2 : 1;
            const std::uint8_t erase = s.IspVersion < "500" ? 'k' : 0x8B;
            for (int p = 0; p < passes; ++p) {
                SendTiming(link, kEraseTiming);
                if (s.StopRequested || !CommandBytes(link, {erase}, true)) return stopped();
            }
            const Blank blank = BlankCheck(link, L);
            if (blank == Blank::Stopped) return stopped();
            if (blank == Blank::Retry) continue;
        }

        ui.ZKadd(WritesToMemory(s.DeviceCode) ? "Writing to memory" : "Programming");
        SendTiming(link, kWriteTiming);
        if (s.StopRequested || !WriteBlocks(env, link, *layout)) return stopped();
        if (OneOf(s.DeviceCode, {49, 92})) {
            if (!CommandBytes(link, {0x1D, 0x00})) return stopped();
            PauseMs(link, kPostWritePauseMs);
            if (s.StopRequested) return stopped();
        }
        ui.ZKstatus("ok", 4, 0);

        const bool same = Compare_uP(env, "Verifying", true);
        if (s.StopRequested) return stopped();
        if (same) {
            if (!Finish(link, L)) return stopped();
            if (CompletesByItself(s.DeviceCode)) s.AwaitCompletion = true;
            s.Programmed = true;
            return ProgramResult::Verified;
        }
        ui.ZKstatus("ERROR", 4, 9);
    }
}

}  // namespace isp
