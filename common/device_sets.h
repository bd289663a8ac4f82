// Named sets of device codes: every place that decides by "is this one of
// those devices" asks one of these, through the one membership test `InSet`.
// Each set is a view of the device rows (common/device_table.h): the runs of
// consecutive codes whose row carries the set's flag. A set that must also
// hold codes without a row stays literal and is checked against the rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/device_table.h"

namespace isp {

struct CodeRange {
    std::uint16_t first, last;
    constexpr CodeRange() : first(0), last(0) {}
    constexpr CodeRange(std::uint16_t one) : first(one), last(one) {}  // NOLINT: a single code
    constexpr CodeRange(std::uint16_t a, std::uint16_t b) : first(a), last(b) {}
};

using CodeSet = std::span<const CodeRange>;

// The one membership test.
constexpr bool InSet(std::uint16_t code, CodeSet set) {
    for (const CodeRange& r : set)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

// Walks the runs of consecutive codes whose row satisfies `in`: `begin(code)`
// opens a run, `extend(code)` adds the next code to it. The previous row's
// code is kept, not a pointer to its row, so the sanitizers' null checks stay
// out of the constant evaluation.
template <typename Pred, typename Begin, typename Extend>
constexpr void ForEachRowRun(Pred in, Begin begin, Extend extend) {
    bool inRun = false;
    std::uint16_t lastCode = 0;
    for (const DeviceRow& r : kDeviceRows) {
        if (!in(r)) {
            inRun = false;
            continue;
        }
        if (!inRun || r.code != lastCode + 1)
            begin(r.code);
        else
            extend(r.code);
        inRun = true;
        lastCode = r.code;
    }
}
template <typename Pred>
constexpr std::size_t RowRunCount(Pred in) {
    std::size_t n = 0;
    ForEachRowRun(
        in, [&n](std::uint16_t) { ++n; }, [](std::uint16_t) {});
    return n;
}
template <std::size_t N, typename Pred>
constexpr std::array<CodeRange, N> RowRuns(Pred in) {
    std::array<CodeRange, N> out{};
    std::size_t n = 0;
    ForEachRowRun(
        in, [&](std::uint16_t code) { out[n++] = CodeRange(code); },
        [&](std::uint16_t code) { out[n - 1].last = code; });
    return out;
}

// The set of the rows with flag F, and of the rows with speed word W.
template <DeviceFlag F>
constexpr auto FlagSet() {
    constexpr auto in = [](const DeviceRow& r) { return r.Has(F); };
    return RowRuns<RowRunCount(in)>(in);
}
template <std::uint16_t W>
constexpr auto SpeedWordSet() {
    constexpr auto in = [](const DeviceRow& r) { return r.speedWord == W; };
    return RowRuns<RowRunCount(in)>(in);
}

// A literal set agrees with the rows: a code with a row is in the set exactly
// when its row has the flag.
constexpr bool AgreesWithRows(CodeSet set, DeviceFlag f) {
    for (const DeviceRow& r : kDeviceRows)
        if (InSet(r.code, set) != r.Has(f)) return false;
    return true;
}

namespace sets {

// clang-format off

// ---- Transport and link envelope ----
inline constexpr auto kHidDevices = FlagSet<DeviceFlag::HidDevices>();
// HID devices whose messages travel behind a 2-byte count in 64-byte reports.
inline constexpr auto kFramedHidDevices = FlagSet<DeviceFlag::FramedHidDevices>();
// Every raw send travels as a text frame; replies arrive as text frames.
inline constexpr auto kTextDevices = FlagSet<DeviceFlag::TextDevices>();
// Every raw send travels in the gateway envelope unless connected directly.
inline constexpr auto kGatewayDevices = FlagSet<DeviceFlag::GatewayDevices>();
// Bus modules (by entry code): messages travel as bus frames, never scrambled.
inline constexpr auto kBusEntryCodes = FlagSet<DeviceFlag::BusEntryCodes>();

// ---- Catalogue families ----
// The boot loader reports its code (besides every code from 134 on).
inline constexpr auto kReportsCodeBelow134 = FlagSet<DeviceFlag::ReportsCodeBelow134>();
inline constexpr auto kNeverReportsCode = FlagSet<DeviceFlag::NeverReportsCode>();
// The device keeps a copy of the image ("Writing to memory").
inline constexpr auto kWritesToMemory = FlagSet<DeviceFlag::WritesToMemory>();
// The device finishes the update on its own after the end command.
inline constexpr auto kCompletesByItself = FlagSet<DeviceFlag::CompletesByItself>();
inline constexpr auto kOffersSlowMode = FlagSet<DeviceFlag::OffersSlowMode>();
// The port dialog's "Restart" box starts unchecked (199 is decided by its entry code).
inline constexpr auto kRestartsByDefault = FlagSet<DeviceFlag::RestartsByDefault>();

// ---- Session driver ----
// Cards on an address: the card-address dialog is shown.
inline constexpr auto kAddressedCards = FlagSet<DeviceFlag::AddressedCards>();
// Cards whose ready line names the card's address ("ok #n").
inline constexpr auto kNumberedReadyCards = FlagSet<DeviceFlag::NumberedReadyCards>();
// Four fresh bytes per session at 0x3FFC..0x3FFF; block 127 is not written.
inline constexpr auto kSessionBytes = FlagSet<DeviceFlag::SessionBytes>();
// A FULLAUTO run restarts the device instead of asking for power.
inline constexpr auto kRestartInFullAuto = FlagSet<DeviceFlag::RestartInFullAuto>();
// While the wait for the end runs, these get no end command.
inline constexpr auto kNoEndCommandWhileWaiting = FlagSet<DeviceFlag::NoEndCommandWhileWaiting>();
// The bus settles for a while after the end command.
inline constexpr auto kBusSettlesAfterEnd = FlagSet<DeviceFlag::BusSettlesAfterEnd>();
// The serial number is written after the update.
inline constexpr auto kSerialNumberDevices = FlagSet<DeviceFlag::SerialNumberDevices>();
// The defaults can be restored after the update (AUTODEFAULT).
// Literal: its ranges also cover 38 and 39, codes without a row.
inline constexpr CodeRange kDefaultSettingsDevices[] = {12, 25, {27, 30}, 33, 34, {36, 42}, 61};

// ---- Entry prompts and handshake ----
// In restart mode: "Power off and next power on the device".
inline constexpr auto kPowerCyclePrompt = FlagSet<DeviceFlag::PowerCyclePrompt>();
inline constexpr auto kServiceFunctions11To15 = FlagSet<DeviceFlag::ServiceFunctions11To15>();
inline constexpr auto kServiceFunction244 = FlagSet<DeviceFlag::ServiceFunction244>();
inline constexpr auto kPowerCycleOnEntry = FlagSet<DeviceFlag::PowerCycleOnEntry>();
inline constexpr auto kServiceFunction09 = FlagSet<DeviceFlag::ServiceFunction09>();
// USB modules that switch themselves into ISP mode: no "Start ISP mode" text.
inline constexpr auto kUsbSwitchModules = FlagSet<DeviceFlag::UsbSwitchModules>();
inline constexpr auto kNoStartText = FlagSet<DeviceFlag::NoStartText>();

// ---- Speed increase after the entry ----
inline constexpr auto kSpeedWordFFF6 = SpeedWordSet<0xFFF6>();
inline constexpr auto kSpeedWordFFF3 = SpeedWordSet<0xFFF3>();
inline constexpr auto kSpeedWordFFD9 = SpeedWordSet<0xFFD9>();
inline constexpr auto kSpeedWordDD0F = SpeedWordSet<0xDD0F>();
inline constexpr auto kSpeedWord080B = SpeedWordSet<0x080B>();

// ---- Identification ----
// Tagged hardware of these codes runs with double timing...
// Literal: it also holds codes without a row (38, 39, 106..108), which
// tagged hardware may carry.
inline constexpr CodeRange kDoubleTimingHardware[] = {4, 11, 12, 24, 25, {27, 30}, {33, 34}, {36, 42},
                                                      44, 45, 51, 61, 65, 86, {106, 108}, 110, 254};
// ...unless the file's tagged program is one of these.
inline constexpr auto kSingleTimingFiles = FlagSet<DeviceFlag::SingleTimingFiles>();
// The region record is read and written (codes 19, 56, 104).
inline constexpr auto kRegionDevices = FlagSet<DeviceFlag::RegionDevices>();

// ---- Programming ----
// No erase step: the device erases as it writes.
inline constexpr auto kNoEraseStep = FlagSet<DeviceFlag::NoEraseStep>();
// Need the extra write-enable commands around erase and write.
inline constexpr auto kWriteEnableDevices = FlagSet<DeviceFlag::WriteEnableDevices>();
// Take no flash unlock keys on the 32-bit layouts.
inline constexpr auto kNoUnlockKeys = FlagSet<DeviceFlag::NoUnlockKeys>();
// Expanders whose chips take the 32-bit unlock keys.
inline constexpr auto kExpandersWithUnlockKeys = FlagSet<DeviceFlag::ExpandersWithUnlockKeys>();
// Every block is written, blank or not.
inline constexpr auto kWritesEveryBlock = FlagSet<DeviceFlag::WritesEveryBlock>();

// ---- The generic boot-loader path ----
inline constexpr auto kGenericPathEntries = FlagSet<DeviceFlag::GenericPathEntries>();
// Their boot loaders answer a challenge before they take commands.
inline constexpr auto kChallengeDevices = FlagSet<DeviceFlag::ChallengeDevices>();
// 256 x 0xFF, then a 6-byte command.
inline constexpr auto kGenericLongCommand = FlagSet<DeviceFlag::GenericLongCommand>();
// Two 0xFF, then a 5-byte command.
inline constexpr auto kGenericShortCommand = FlagSet<DeviceFlag::GenericShortCommand>();
// Their boot loader's own text at 1200 bit/s, between two 0xFF.
inline constexpr auto kGenericBootText = FlagSet<DeviceFlag::GenericBootText>();
// Their name16 is sent at 4800 bit/s after the command.
inline constexpr auto kGenericNameAt4800 = FlagSet<DeviceFlag::GenericNameAt4800>();

// ---- USB modules ----
// HID modules that switch themselves into their boot loader on request.
inline constexpr auto kHidSwitchModules = FlagSet<DeviceFlag::HidSwitchModules>();
// HID modules whose boot loader comes up in two stages.
inline constexpr auto kHidTwoStageModules = FlagSet<DeviceFlag::HidTwoStageModules>();
// Modules that say "run" on their port when their update is done.
inline constexpr auto kSaysRunWhenDone = FlagSet<DeviceFlag::SaysRunWhenDone>();
// Modules whose boot loader says '?' again when their update is done.
inline constexpr auto kSaysReadyMarkWhenDone = FlagSet<DeviceFlag::SaysReadyMarkWhenDone>();
// Modules that say "rdy" through the link when their update is done.
inline constexpr auto kSaysRdyWhenDone = FlagSet<DeviceFlag::SaysRdyWhenDone>();
// HID modules that finish the update on their own and stay bound for the wait.
inline constexpr auto kHidModulesFinishing = FlagSet<DeviceFlag::HidModulesFinishing>();
// The end-of-programming wait of these is the short one.
inline constexpr auto kShortEndWait = FlagSet<DeviceFlag::ShortEndWait>();

// ---- Family entry procedures ----
inline constexpr auto kPhraseFamily = FlagSet<DeviceFlag::PhraseFamily>();
inline constexpr auto kPhraseFamilyExtraByte = FlagSet<DeviceFlag::PhraseFamilyExtraByte>();
inline constexpr auto kTesterFamily = FlagSet<DeviceFlag::TesterFamily>();
inline constexpr auto kPhraseBeforeSeedExchange = FlagSet<DeviceFlag::PhraseBeforeSeedExchange>();
inline constexpr auto kCommandBeforeSeedExchange = FlagSet<DeviceFlag::CommandBeforeSeedExchange>();

// ---- Single devices' own steps ----
inline constexpr auto kRestartsThroughSeedExchange = FlagSet<DeviceFlag::RestartsThroughSeedExchange>();
inline constexpr auto kAsksToUnplug = FlagSet<DeviceFlag::AsksToUnplug>();
inline constexpr auto kTakesBuiltInLoaderUpdate = FlagSet<DeviceFlag::TakesBuiltInLoaderUpdate>();
inline constexpr auto kLosesSettingsFrom100 = FlagSet<DeviceFlag::LosesSettingsFrom100>();
inline constexpr auto kEnteredAgainAfterWait = FlagSet<DeviceFlag::EnteredAgainAfterWait>();
inline constexpr auto kHandshakeInEntry = FlagSet<DeviceFlag::HandshakeInEntry>();
inline constexpr auto kSeedExchangeAt19200 = FlagSet<DeviceFlag::SeedExchangeAt19200>();
// The image carries the board's serial-number block (shown as "SN").
inline constexpr auto kSerialBlockInImage = FlagSet<DeviceFlag::SerialBlockInImage>();
inline constexpr auto kOwnUnlockKeys = FlagSet<DeviceFlag::OwnUnlockKeys>();
inline constexpr auto kTriesOlderFirmware = FlagSet<DeviceFlag::TriesOlderFirmware>();

// clang-format on

static_assert(AgreesWithRows(kDoubleTimingHardware, DeviceFlag::DoubleTimingHardware));
static_assert(AgreesWithRows(kDefaultSettingsDevices, DeviceFlag::DefaultSettingsDevices));

}  // namespace sets

// ---- Named predicates ----

// Reached over USB HID; the serial port is not used.
constexpr bool IsHidDevice(std::uint16_t code) {
    return InSet(code, sets::kHidDevices);
}
constexpr bool IsFramedHidDevice(std::uint16_t code) {
    return InSet(code, sets::kFramedHidDevices);
}
constexpr bool IsTextDevice(std::uint16_t code) {
    return InSet(code, sets::kTextDevices);
}
constexpr bool IsGatewayDevice(std::uint16_t code) {
    return InSet(code, sets::kGatewayDevices);
}
constexpr bool IsBusEntryCode(std::uint16_t entryCode) {
    return InSet(entryCode, sets::kBusEntryCodes);
}
// The boot loader reports its code.
constexpr bool ReportsDeviceCode(std::uint16_t code) {
    if (InSet(code, sets::kNeverReportsCode)) return false;
    return code >= 134 || InSet(code, sets::kReportsCodeBelow134);
}
constexpr bool WritesToMemory(std::uint16_t code) {
    return InSet(code, sets::kWritesToMemory);
}
constexpr bool CompletesByItself(std::uint16_t code) {
    return InSet(code, sets::kCompletesByItself);
}
constexpr bool OffersSlowMode(std::uint16_t code) {
    return InSet(code, sets::kOffersSlowMode);
}
// Firmware that restores its default settings on the defaults command.
constexpr bool OffersDefaults(std::uint16_t code) {
    return InSet(code, sets::kDefaultSettingsDevices);
}
// Firmware whose serial number the tool reads and writes after an update.
constexpr bool HasSerialNumber(std::uint16_t code) {
    return InSet(code, sets::kSerialNumberDevices);
}

}  // namespace isp
