// Named sets of device codes: every place that decides by "is this one of
// those devices" asks one of these, through the one membership test `InSet`.
// Sets are written as ranges; a single code is a range of one. A feature adds
// its own sets under its own heading.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

struct CodeRange {
    std::uint16_t first, last;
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

namespace sets {

// clang-format off

// ---- Transport and link envelope ----
inline constexpr CodeRange kHidDevices[] = {105, 131, 138, {141, 142}, 144, 262};
// HID devices whose messages travel behind a 2-byte count in 64-byte reports.
inline constexpr CodeRange kFramedHidDevices[] = {105, 131, {141, 142}, 144, 262};
// Every raw send travels as a text frame; replies arrive as text frames.
inline constexpr CodeRange kTextDevices[] = {24, 86};
// Every raw send travels in the gateway envelope unless connected directly.
inline constexpr CodeRange kGatewayDevices[] = {94, 95, 129};
// Bus modules (by entry code): messages travel as bus frames, never scrambled.
inline constexpr CodeRange kBusEntryCodes[] = {{193, 207}};

// ---- Catalogue families ----
// The boot loader reports its code (besides every code from 134 on).
inline constexpr CodeRange kReportsCodeBelow134[] = {26, {95, 96}, {99, 100}, 105, 118, {124, 132}};
inline constexpr CodeRange kNeverReportsCode[] = {254, 255};
// The device keeps a copy of the image ("Writing to memory").
inline constexpr CodeRange kWritesToMemory[] = {26, {29, 30}, 37, 42, 100, 102, 105, 116, {119, 125},
                                                131, {135, 138}, 140, 144, {146, 148}, 150, 152};
// The device finishes the update on its own after the end command.
inline constexpr CodeRange kCompletesByItself[] = {26, 100, 102, 105, 116, {119, 125}, 131,
                                                   {135, 136}, 140, 144, {146, 148}, 150, 152};
inline constexpr CodeRange kOffersSlowMode[] = {{1, 2}, 7, {11, 12}, 25, {27, 30}, {33, 34}, {36, 37},
                                                {40, 42}, 45, 58, 61, 126, 135, 140};
// The port dialog's "Restart" box starts unchecked (199 is decided by its entry code).
inline constexpr CodeRange kRestartsByDefault[] = {{68, 75}, {80, 85}, 88, 97, {101, 102}, 109,
                                                   {114, 118}, 123, 134, 151, {193, 198}, {200, 207}};

// ---- Session driver ----
// Cards on an address: the card-address dialog is shown.
inline constexpr CodeRange kAddressedCards[] = {{14, 16}, 20, 59, 60};
// Cards whose ready line names the card's address ("ok #n").
inline constexpr CodeRange kNumberedReadyCards[] = {{14, 16}, 20};
// Four fresh bytes per session at 0x3FFC..0x3FFF; block 127 is not written.
inline constexpr CodeRange kSessionBytes[] = {6, 57};
// A FULLAUTO run restarts the device instead of asking for power.
inline constexpr CodeRange kRestartInFullAuto[] = {{53, 55}, 79, 95, 103, 129, 135, 137, 140};
// While the wait for the end runs, these get no end command.
inline constexpr CodeRange kNoEndCommandWhileWaiting[] = {102, 116, {119, 125}, 136, 150};
// The bus settles for a while after the end command.
inline constexpr CodeRange kBusSettlesAfterEnd[] = {{21, 23}, 52};
// The serial number is written after the update.
inline constexpr CodeRange kSerialNumberDevices[] = {118, 134, 151};
// The defaults can be restored after the update (AUTODEFAULT).
inline constexpr CodeRange kDefaultSettingsDevices[] = {12, 25, {27, 30}, 33, 34, {36, 42}, 61};

// ---- Entry prompts and handshake ----
// In restart mode: "Power off and next power on the device".
inline constexpr CodeRange kPowerCyclePrompt[] = {26, 29, 30, 37, 42, {53, 55}, 63, 64, {67, 85},
                                                  {88, 91}, {93, 95}, 97, {100, 102}, 109,
                                                  {111, 113}, {117, 126}, 128, 129, {132, 137},
                                                  140, 143, {146, 152}, 30199 /* 199 reached directly */};
inline constexpr CodeRange kServiceFunctions11To15[] = {2, 45};
inline constexpr CodeRange kServiceFunction244[] = {4, 44, 110};
inline constexpr CodeRange kPowerCycleOnEntry[] = {51};
inline constexpr CodeRange kServiceFunction09[] = {{53, 55}, 95, 129};
// USB modules that switch themselves into ISP mode: no "Start ISP mode" text.
inline constexpr CodeRange kUsbSwitchModules[] = {43, 87, 96, 98, 130};
inline constexpr CodeRange kNoStartText[] = {43, 87, 96, 98, 116, 130};

// ---- Speed increase after the entry ----
inline constexpr CodeRange kSpeedWordFFF6[] = {1, 58};
inline constexpr CodeRange kSpeedWordFFF3[] = {2, 11, 45};
inline constexpr CodeRange kSpeedWordFFD9[] = {7};
inline constexpr CodeRange kSpeedWordDD0F[] = {12, 25, {27, 30}, 33, 34, 36, 37, {40, 42}, 61};
inline constexpr CodeRange kSpeedWord080B[] = {118, 126, 134, 135, 140, 151};

// ---- Identification ----
// Tagged hardware of these codes runs with double timing...
inline constexpr CodeRange kDoubleTimingHardware[] = {4, 11, 12, 24, 25, {27, 30}, {33, 34}, {36, 42},
                                                      44, 45, 51, 61, 65, 86, {106, 108}, 110, 254};
// ...unless the file's tagged program is one of these.
inline constexpr CodeRange kSingleTimingFiles[] = {1, 7, 9, 19, 56, 58, 66, 104};
// The region record is read and written (codes 19, 56, 104).
inline constexpr CodeRange kRegionDevices[] = {19, 56, 104};

// ---- Programming ----
// No erase step: the device erases as it writes.
inline constexpr CodeRange kNoEraseStep[] = {{29, 30}, 37, 42, 137};
// Need the extra write-enable commands around erase and write.
inline constexpr CodeRange kWriteEnableDevices[] = {49, 92};
// Take no flash unlock keys on the 32-bit layouts.
inline constexpr CodeRange kNoUnlockKeys[] = {26, 100, 105};
// Expanders whose chips take the 32-bit unlock keys.
inline constexpr CodeRange kExpandersWithUnlockKeys[] = {{201, 207}};
// Every block is written, blank or not.
inline constexpr CodeRange kWritesEveryBlock[] = {{29, 30}, 37, 42, 100, 102, 105, 116, {119, 125},
                                                  131, {135, 136}, 140, {141, 142}, 144, 150, 262};

// ---- The generic boot-loader path ----
inline constexpr CodeRange kGenericPathEntries[] = {{53, 55}, {67, 85}, {88, 91}, {93, 95}, 97, 101,
                                                    109, {111, 115}, {118, 122}, {124, 126}, 128,
                                                    129, {132, 134}, 136, 143, {149, 151}};
// Their boot loaders answer a challenge before they take commands.
inline constexpr CodeRange kChallengeDevices[] = {{53, 55}, 95, 129};
// 256 x 0xFF, then a 6-byte command.
inline constexpr CodeRange kGenericLongCommand[] = {{76, 79}, 111, {119, 122}, 124, 125, 136, 150};
// Two 0xFF, then a 5-byte command.
inline constexpr CodeRange kGenericShortCommand[] = {91, 94, 113, 128, 133};
// Their name16 is sent at 4800 bit/s after the command.
inline constexpr CodeRange kGenericNameAt4800[] = {90, 93, 112, 126, 132, 143, 149};
// Their boot loader runs at 4800 bit/s (115200 otherwise).
inline constexpr CodeRange kGenericLoaderAt4800[] = {90, 93, 112, 118, 126, 132, 134, 143, 149, 151};
// Their seed exchange runs at 4800 bit/s.
inline constexpr CodeRange kGenericSeedAt4800[] = {81, 82, 97};

// ---- USB modules ----
// HID modules that switch themselves into their boot loader on request.
inline constexpr CodeRange kHidSwitchModules[] = {105, {141, 142}, 262};
// HID modules whose boot loader comes up in two stages.
inline constexpr CodeRange kHidTwoStageModules[] = {131, 144};
// Modules that say "run" on their port when their update is done.
inline constexpr CodeRange kSaysRunWhenDone[] = {102, {119, 125}, 136, 150};
// Modules whose boot loader says '?' again when their update is done.
inline constexpr CodeRange kSaysReadyMarkWhenDone[] = {135, 140};
// Modules that say "rdy" through the link when their update is done.
inline constexpr CodeRange kSaysRdyWhenDone[] = {26, 100, {146, 148}, 152};
// HID modules that finish the update on their own and stay bound for the wait.
inline constexpr CodeRange kHidModulesFinishing[] = {105, 131, 144};
// The end-of-programming wait of these is the short one.
inline constexpr CodeRange kShortEndWait[] = {26, 100, 105, {146, 148}, 152};

// clang-format on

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
