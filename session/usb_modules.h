// USB devices in the session: the choice and binding of a USB HID device,
// the wait for it to come back after a restart, the entry procedures of the
// USB modules (HID switch, HID two-stage, the USB boot phrase), the wait for
// a USB serial port to go and come back, and the "Waiting for end of
// programming" pass after a module finished an update by itself.
// Every wait is a countdown over Pace; Stop ends each of them. Each step
// reports failure through StopRequested.
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "session/session_env.h"

namespace isp {

// Where the device list LBhiddevs goes while it is shown: it grows upward
// over the log, 14 pixels per line beyond two, no higher than the log's
// top allows.
struct HidListPlace {
    int top = 0;
    int height = 0;
};
HidListPlace HidListPlacement(int lines, int savedListTop, int infoTop);

// The device choice at the start of every pass for a HID device: binds the
// only matching device, or waits (without time limit) until the user picks
// one from the list or exactly one is plugged in. With a serial number
// chosen on the command line only that device is taken. False when the
// session ends (Stop).
bool ChooseHidDevice(SessionEnv& env);

// Releases the device and waits up to limitMs for it to come back under the
// same name; StopRequested when it does not.
void WaitForRearrival(SessionEnv& env, std::uint32_t limitMs);

// The entry procedures of the USB modules. True when the code is one of
// them (the procedure ran; StopRequested tells how it went).
bool EnterUsbModule(SessionEnv& env, std::uint16_t entryCode);
void EnterHidSwitch(SessionEnv& env);
void EnterHidTwoStage(SessionEnv& env);
void EnterUsbBootPhrase(SessionEnv& env);

// The USB serial modules (43, 87, 96, 98, 130) after their switch command:
// the port must go away and come back, then it is open at 115200 bit/s.
// False when the session ends.
bool AwaitPortReturn(SessionEnv& env);

// The "Waiting for end of programming" pass. False when the session ends
// (Stop, or the budget ran out).
bool AwaitEndOfProgramming(SessionEnv& env);

// The boot-phrase loops' waits for try k (1, 2, ...): the wait for '?' and
// the wait for the ready text.
struct BootPhraseWaits {
    std::uint32_t t1 = 0;
    std::uint32_t t2 = 0;
};
BootPhraseWaits BootPhraseTiming(int k);

}  // namespace isp
