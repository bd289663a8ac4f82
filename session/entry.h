// Getting a device into ISP mode, apart from the per-code procedures
// (entry_table.h): the transport choice (port dialog), the prompts, the ready
// handshake with its ready text per layout, the resynchronisation, the speed
// raise after entry, and the speed increase identification asks for.
// Every wait is a countdown over Pace; Stop ends each of them.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/line_speeds.h"
#include "session/session_env.h"

namespace isp {

// The entry procedures' wait for the boot loader's ready mark, and the pause
// that lets a line settle (input read and dropped) before a phrase or
// command is sent.
inline constexpr std::uint32_t kReadyMarkMs = 1200;
inline constexpr std::uint16_t kSettleMs = 100;

// The port dialog's option boxes that apply to the loaded device.
PortOptions VisibleOptions(const IspContext& ctx);
// The marks in force: the dialog's marks, hidden boxes counting as unchecked
// ("&Restart" shows for every device that does not restart by default).
PortOptions EffectiveOptions(const IspContext& ctx, PortOptions marks);

// Serial transport: the port dialog when no port is chosen yet. False when
// the session ends (Cancel: UserAborted, no port chosen).
bool ChooseTransport(SessionEnv& env);

// The lines shown before entry (restart prompt, service-function text,
// "Starting ISP mode").
void ShowPrompts(SessionEnv& env);

// Closes the port and opens the chosen one at 115200 / divisor, parity 'N'.
bool OpenAt(SessionEnv& env, std::uint16_t divisor);
// Reads and drops the input waiting now (bounded, so a flooding line cannot
// hold it).
void DropPending(SessionEnv& env);
// Drops pending input, then waits for the ready mark '?' for `ms` (0 = until
// Stop). True when it came; otherwise StopRequested is raised.
bool WaitReadyMark(SessionEnv& env, std::uint32_t ms);

// The ready text the boot loader of an image layout sends, and whether the
// last nine bytes received show it.
std::string_view ReadyText(std::uint32_t layout);
bool IsReadyText(std::uint32_t layout, std::string_view last9);

// The ready handshake, USB re-enumeration, resynchronisation (raises
// IspReached) and speed raise after entry. False when the session ends
// (StopRequested; with FullAuto the program is to end).
bool AfterEntry(SessionEnv& env);

// The speed increase during identification.
enum class SpeedIncrease {
    NotNeeded,  // slow mode, old ISP module, or no other speed for this device
    Raised,     // the device runs at the new speed; "ok" written
    PassEnds,   // no '+' after four tries: the pass ends without closing
    Stopped,    // Stop: the session ends
};
SpeedIncrease IncreaseSpeed(SessionEnv& env);

}  // namespace isp
