// The one record of session variables. Every layer that reads or raises one of
// them (loader, link waits, session steps) is handed this record by reference;
// the program keeps exactly one, inside IspContext.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/short_string.h"

namespace isp {

// The questions whose automatic answers are counted separately (Confirm).
inline constexpr int kConfirmCounters = 9;

// Exit codes of the process (low byte; 5 and 6 carry the region letter above).
enum ExitCodes : std::uint32_t {
    kExitNothingLoaded = 1,
    kExitPortFailure = 2,
    kExitNoIspMode = 3,
    kExitNotCompleted = 4,
    kExitUpToDate = 5,
    kExitUpdated = 6,
};

struct ProgramEntry {
    std::string name;     // display name
    std::uint16_t index;  // 1-based program index in the container
};

struct SessionState {
    bool AutoMode = false;
    bool FullAuto = false;
    bool QuitWhenDone = false;
    bool RestoreDefaults = false;
    bool ConflictOverride = false;
    std::uint16_t DeviceCode = 0;
    std::uint16_t ProgramIndex = 1;
    std::uint16_t ChosenProgram = 0;
    std::vector<ProgramEntry> ProgramList;
    std::uint16_t CardAddress = 255;
    std::uint16_t TargetAddress = 255;
    std::uint16_t ExpanderCursor = 0xFFFF;
    std::array<std::int32_t, 1024> ExpanderResults{};
    bool StopRequested = false;
    bool UserAborted = false;
    // What ended the session when a wait reached its limit (one that keeps
    // an automatic run from hanging, a port that did not come back), as a
    // Stop ends it, in the user's terms; "" when none. Cleared by each
    // Program command.
    std::string LimitCause;
    // What became of the serial-number step when it did not confirm the
    // number (not read, not written, read back other than written), in the
    // user's terms; "" when it went as asked or did not run.
    std::string SerialNumberNote;
    bool IspReached = false;
    std::uint32_t WaitCountdownMs = 0;
    std::uint32_t WaitBudgetMs = 0;
    bool RestartMode = false;
    bool PowerCyclePrompt = false;
    bool LoaderUpdatePending = false;
    bool LoaderUpdated = false;
    bool AwaitCompletion = false;
    bool WaitingForEnd = false;
    bool FlashKeysSent = false;
    bool ScramblingOn = false;
    std::uint32_t SessionSeed = 0;
    std::array<std::uint8_t, 12> SessionId{};
    std::string IspVersion = "000";
    std::uint16_t IspReportedCode = 0;
    std::uint16_t EntrySpeedWord = 0;
    std::int16_t KeepAliveTicks = 0;
    bool DoubleTiming = false;
    bool HwClock24 = false;
    bool FileClock24 = false;
    std::uint8_t RegionLetter = 0;
    std::array<std::uint8_t, kConfirmCounters> ConfirmCounters{};
    // In automatic mode each question counts as Yes once per Program command
    // (Confirm); set once that Yes is spent.
    std::array<bool, kConfirmCounters> AutoYesGiven{};
    // ---- Session driver: working values of one pass ----
    bool SerialPending = false;   // the success line waits for the serial-number step
    std::uint8_t EntryRetry = 0;  // second entry try of the 199 module on RS-232
    // The port list shows the program choice box while idle only when set.
    bool OfferProgramChoice = false;
    // Set when the end of the process was requested (message loop ends).
    bool QuitRequested = false;
    // The serial port went away during the Program command (its name as it
    // was open); every wait ends at once and nothing is retried on it.
    bool PortLost = false;
    std::string LostPortName;
    // The boot loader is in ISP mode: set once entry reached it, cleared when
    // it acknowledges the end command. Still set when a session ends means
    // the device stays in its boot loader until it is restarted.
    bool DeviceInIspMode = false;

    // ---- Identification and programming (per pass) ----
    // Region record as shown next to the boot-loader version ("" = none).
    std::string RegionText;
    // The last region record the device answered (at most 12 bytes; empty
    // before the read) and the region writes of this identification.
    std::string DeviceRegionRecord;
    std::uint8_t RegionWrites = 0;
    // The last four challenge bytes the device sent after a region write,
    // first byte most significant. Kept for the whole process: the next
    // write answers it.
    std::uint32_t DeviceChallenge = 0;
    // Version record, device code and language of the firmware in the device.
    ShortString HwVersion;
    std::uint16_t HwDeviceCode = 0;
    std::uint8_t HwLanguage = 255;
    // The programming step was entered / the verification succeeded.
    bool AttemptStarted = false;
    bool Programmed = false;
    // Firmware bytes the device acknowledged writing in this Program command
    // (in a batch: in this expander's pass), every attempt counted.
    std::uint64_t BytesWritten = 0;
    // The question (its ConfirmCounter) last answered No in this Program
    // command (in a batch: in this pass), also the No an automatic run
    // counts; -1 when none was.
    std::int8_t DeclinedQuestion = -1;
    // The serial number had to be asked for and no one gave it (automatic
    // mode, or Cancel) in this Program command.
    bool SerialNumberNotGiven = false;
};

// Ends the session as a Stop does, naming the limit that was reached (the
// first cause stands).
inline void StopAtLimit(SessionState& s, std::string cause) {
    s.StopRequested = true;
    if (s.LimitCause.empty()) s.LimitCause = std::move(cause);
}

}  // namespace isp
