// One row per device code: every per-code fact the tool decides by. The
// named sets of common/device_sets.h are views of these rows, the catalogue
// takes its names from them, and the virtual device its defaults.
//
// Columns:
//   code       the device code (the catalogue's 164, plus entry code 30199:
//              the radio expander 199 reached outside the bus)
//   name       the display name ("" for an entry code that is no device);
//              codes that share a name are one model with another processor
//              or board
//   speedWord  the word sent to raise the line speed after the entry (0: the
//              speed stays)
//   flags      the sets the code belongs to (DeviceFlag, below)
//   entry      how the device is entered: its own entry procedure
//              (EntryProcedure, below), or the arguments of a procedure it
//              shares with others (a SimpleEntry, KeypadEntry or CardEntry of
//              common/entry_args.h); left out: the USB modules, the other
//              families or the generic boot-loader path enter it
//   generic    how the generic boot-loader path enters it (GenericEntry,
//              below: the speed of its switch command, the speed its boot
//              loader runs at, the kind of handshake; left out: 115200 bit/s
//              and the standard handshake)
//   minimumVersion  the oldest firmware version ("2.03") the device may take
//              once its boot loader shows a region ("": any)
//
// Adding a device code: one row here, its constants in
// common/device_constants.h, and the catalogue size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/entry_args.h"
#include "common/line_speeds.h"

namespace isp {

// One flag per named set of device codes.
enum class DeviceFlag : std::uint8_t {
    // ---- Transport and link envelope ----
    HidDevices,
    // HID devices whose messages travel behind a 2-byte count in 64-byte reports.
    FramedHidDevices,
    // Every raw send travels as a text frame; replies arrive as text frames.
    TextDevices,
    // Every raw send travels in the gateway envelope unless connected directly.
    GatewayDevices,
    // Bus modules (by entry code): messages travel as bus frames, never scrambled.
    BusEntryCodes,
    // ---- Catalogue families ----
    // The boot loader reports its code (besides every code from 134 on).
    ReportsCodeBelow134,
    NeverReportsCode,
    // The device keeps a copy of the image ("Writing to memory").
    WritesToMemory,
    // The device finishes the update on its own after the end command.
    CompletesByItself,
    OffersSlowMode,
    // The port dialog's "Restart" box starts unchecked (199 is decided by its entry code).
    RestartsByDefault,
    // ---- Session driver ----
    // Cards on an address: the card-address dialog is shown.
    AddressedCards,
    // Cards whose ready line names the card's address ("ok #n").
    NumberedReadyCards,
    // Four fresh bytes per session at 0x3FFC..0x3FFF; block 127 is not written.
    SessionBytes,
    // A FULLAUTO run restarts the device instead of asking for power.
    RestartInFullAuto,
    // While the wait for the end runs, these get no end command.
    NoEndCommandWhileWaiting,
    // The bus settles for a while after the end command.
    BusSettlesAfterEnd,
    // The serial number is written after the update.
    SerialNumberDevices,
    // The defaults can be restored after the update (AUTODEFAULT).
    DefaultSettingsDevices,
    // ---- Entry prompts and handshake ----
    // In restart mode: "Power off and next power on the device".
    PowerCyclePrompt,
    ServiceFunctions11To15,
    ServiceFunction244,
    PowerCycleOnEntry,
    ServiceFunction09,
    // USB modules that switch themselves into ISP mode: no "Start ISP mode" text.
    UsbSwitchModules,
    NoStartText,
    // ---- Identification ----
    // Tagged hardware of these codes runs with double timing...
    DoubleTimingHardware,
    // ...unless the file's tagged program is one of these.
    SingleTimingFiles,
    // The region record is read and written (codes 19, 56, 104).
    RegionDevices,
    // ---- Programming ----
    // No erase step: the device erases as it writes.
    NoEraseStep,
    // Need the extra write-enable commands around erase and write.
    WriteEnableDevices,
    // Take no flash unlock keys on the 32-bit layouts.
    NoUnlockKeys,
    // Expanders whose chips take the 32-bit unlock keys.
    ExpandersWithUnlockKeys,
    // Every block is written, blank or not.
    WritesEveryBlock,
    // ---- The generic boot-loader path ----
    GenericPathEntries,
    // Their boot loaders answer a challenge before they take commands.
    ChallengeDevices,
    // 256 x 0xFF, then a 6-byte command.
    GenericLongCommand,
    // Two 0xFF, then a 5-byte command.
    GenericShortCommand,
    // Their boot loader's own text at 1200 bit/s, between two 0xFF.
    GenericBootText,
    // Their name16 is sent at 4800 bit/s after the command.
    GenericNameAt4800,
    // ---- USB modules ----
    // HID modules that switch themselves into their boot loader on request.
    HidSwitchModules,
    // HID modules whose boot loader comes up in two stages.
    HidTwoStageModules,
    // Modules that say "run" on their port when their update is done.
    SaysRunWhenDone,
    // Modules whose boot loader says '?' again when their update is done.
    SaysReadyMarkWhenDone,
    // Modules that say "rdy" through the link when their update is done.
    SaysRdyWhenDone,
    // HID modules that finish the update on their own and stay bound for the wait.
    HidModulesFinishing,
    // The end-of-programming wait of these is the short one.
    ShortEndWait,
    // ---- Family entry procedures ----
    // The phrase family: phrase16 and speed word at cycling speeds.
    PhraseFamily,
    // The phrase family whose phrase ends in an extra byte after a pause.
    PhraseFamilyExtraByte,
    // The test fixtures: their phrase16 and a fixed speed.
    TesterFamily,
    // Modules that take their phrase16 before their seed exchange.
    PhraseBeforeSeedExchange,
    // Modules that take their entry command (at 19200 bit/s) before their
    // seed exchange, and skip its greeting wait after an update.
    CommandBeforeSeedExchange,
    // ---- Single devices' own steps ----
    // Come back from a restart through the seed exchange, not their phrase.
    RestartsThroughSeedExchange,
    // The user is asked to unplug the USB cable while the port is away.
    AsksToUnplug,
    // A boot loader older than 1.09 takes the built-in update program first.
    TakesBuiltInLoaderUpdate,
    // Hardware version 1.00 loses its settings with another firmware version.
    LosesSettingsFrom100,
    // After the wait for the end the module is entered again, not recorded
    // as running its image.
    EnteredAgainAfterWait,
    // The entry ends only once the boot loader answered the version query:
    // the ready handshake is behind it.
    HandshakeInEntry,
    // Entered through the seed exchange at 19200 bit/s, going on at 57600.
    SeedExchangeAt19200,
    // The image carries the board's serial-number block (shown as "SN").
    SerialBlockInImage,
    // Take their own pair of 32-bit flash unlock keys.
    OwnUnlockKeys,
    // When the name finds no answer, older firmware's phrase and the oldest
    // firmware's name are tried.
    TriesOlderFirmware,
    // ---- Catalogue ----
    // No line in the Choose device list.
    NotOffered,
};
inline constexpr std::size_t kDeviceFlagCount =
    static_cast<std::size_t>(DeviceFlag::NotOffered) + 1;
static_assert(kDeviceFlagCount <= 64, "the flags of a row fit one 64-bit word");

// The entry procedures that belong to one device (or a few of one kind).
enum class EntryProcedure : std::uint8_t {
    None,
    SpeedSearch,        // the speed word from 19200 down to 1200 bit/s
    Greeting7,          // a greeting and its answer
    Command10,          // the switch command at 9600, then 19200 bit/s
    Modem11,            // the modem's own steps
    Name19,             // the name at 4800 bit/s
    Command24,          // the switch command in text frames
    Phrase46,           // the phrase one byte at a time
    Command50,          // the switch command, then 0xFF for a while
    Command116,         // the switch command at 115200 bit/s
    Alternating135,     // two tries by turns at two speeds
    ClockCycling12MHz,  // the speed words of a 12 MHz clock
    ClockCycling24MHz,  // the speed words of a 24 MHz clock
    SecureChallenge,    // the encrypted challenge
};

// The handshake that ends the generic boot-loader path: the seed exchange at
// the boot loader's speed, with a wait for its greeting.
enum class GenericHandshake : std::uint8_t {
    Greeting,            // 6 s for the greeting; none after a restart outside FULLAUTO
                         // (a challenge device answers its challenge first)
    GreetingKeepsPort,   // as Greeting, the port kept open at its speed
    ShortGreeting,       // as Greeting, 1.5 s for the greeting
    GreetingInFullAuto,  // 6 s for the greeting in FULLAUTO, none otherwise
    OneMarkGreeting,     // as GreetingInFullAuto, the boot loader greeting with one '?'
    Reopened,            // the line opened afresh at the boot loader's speed, no
                         // wait for the greeting, the port kept
};

// The generic boot-loader path's facts of a device (the generic column).
struct GenericEntry {
    // The line speed its switch command goes out at (0: the line as it is).
    std::uint16_t commandDivisor = 0;
    // The speed its boot loader runs at for the handshake.
    std::uint16_t loaderDivisor = divisor::k115200;
    GenericHandshake handshake = GenericHandshake::Greeting;
};

// The entry column: one of an own procedure or a shared procedure's
// arguments (none of them: the device is entered another way).
struct DeviceEntry {
    constexpr DeviceEntry() = default;
    constexpr DeviceEntry(EntryProcedure p) : procedure(p) {}
    constexpr DeviceEntry(const SimpleEntry* e) : simple(e) {}
    constexpr DeviceEntry(const KeypadEntry* e) : keypad(e) {}
    constexpr DeviceEntry(const CardEntry* e) : card(e) {}

    EntryProcedure procedure = EntryProcedure::None;
    const SimpleEntry* simple = nullptr;
    const KeypadEntry* keypad = nullptr;
    const CardEntry* card = nullptr;
};

class DeviceFlags {
  public:
    constexpr DeviceFlags(std::initializer_list<DeviceFlag> flags) {
        for (const DeviceFlag f : flags) bits_ |= Bit(f);
    }
    constexpr bool Has(DeviceFlag f) const { return (bits_ & Bit(f)) != 0; }

  private:
    static constexpr std::uint64_t Bit(DeviceFlag f) {
        return std::uint64_t{1} << static_cast<unsigned>(f);
    }
    std::uint64_t bits_ = 0;
};

struct DeviceRow {
    std::uint16_t code;
    std::string_view name;
    std::uint16_t speedWord;
    DeviceFlags flags;
    DeviceEntry entry = {};
    GenericEntry generic = {};
    std::string_view minimumVersion = {};

    constexpr bool Has(DeviceFlag f) const { return flags.Has(f); }
};

namespace device_table {

using enum DeviceFlag;       // the rows name their flags without the enum's name
using namespace entry_args;  // ... and the shared entries' arguments without their namespace

// clang-format off
inline constexpr DeviceRow kRows[] = {
    {1, "Keypad KP-110", 0xFFF6, {OffersSlowMode, SingleTimingFiles}, &kPhraseAt4800},
    {2, "Control panel CP-10", 0xFFF3, {OffersSlowMode, ServiceFunctions11To15}, &kServiceFunctionAt38400},
    {3, "Card CD-10", 0, {}, EntryProcedure::SpeedSearch},
    {4, "Panel main board MB-1 versions 1-3", 0, {ServiceFunction244, DoubleTimingHardware}, &kServiceFunctionAt9600},
    {5, "Tester TS-10", 0, {}, &kPhraseAt19200},
    {6, "Synopsis board SB-10", 0, {SessionBytes}, &kPhraseAt4800BothModes},
    {7, "Keypad KP-120", 0xFFD9, {OffersSlowMode, SingleTimingFiles}, EntryProcedure::Greeting7},
    {8, "Controller CT-10", 0, {}, EntryProcedure::SpeedSearch},
    {9, "Keypad KP-130", 0, {SingleTimingFiles}, &kNameAt4800},
    {10, "Splitter SP-10", 0, {}, EntryProcedure::Command10},
    {11, "Module M-10", 0xFFF3, {OffersSlowMode, DoubleTimingHardware}, EntryProcedure::Modem11},
    {12, "GSM module M-20 GM47", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {13, "Tester TS-20", 0, {}, &kPhraseAt19200Restart19200},
    {14, "Card CD-20", 0, {AddressedCards, NumberedReadyCards}, &kCardAt57600},
    {15, "Card CD-30", 0, {AddressedCards, NumberedReadyCards}, &kCardAt57600AlsoAs14},
    {16, "Card CD-40", 0, {AddressedCards, NumberedReadyCards}, &kCardAt28800},
    {17, "Tester TS-30", 0, {TesterFamily}},
    {18, "Tester TS-40", 0, {}, &kPhraseAt57600Reopened},
    {19, "Keypad KP-140", 0, {SingleTimingFiles, RegionDevices, TriesOlderFirmware}, EntryProcedure::Name19, {}, "6.15"},
    {20, "Card CD-50", 0, {AddressedCards, NumberedReadyCards}, &kCardAt57600},
    {21, "Keypad KP-150", 0, {BusSettlesAfterEnd}, &kKeypadBus4800, {}, "1.12"},
    {22, "Keypad KP-160", 0, {BusSettlesAfterEnd}, &kKeypadBus38400, {}, "1.03"},
    {23, "Keypad KP-170", 0, {BusSettlesAfterEnd}, &kKeypadBus38400, {}, "1.03"},
    {24, "Module M-30 (W78E58)", 0, {TextDevices, DoubleTimingHardware}, EntryProcedure::Command24},
    {25, "GSM module M-40 GM47", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {26, "Module M-50", 0, {ReportsCodeBelow134, WritesToMemory, CompletesByItself, PowerCyclePrompt, NoUnlockKeys, SaysRdyWhenDone, ShortEndWait, PhraseBeforeSeedExchange}},
    {27, "GSM module M-60 SIM300/SIM900", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {28, "GSM module M-70 Enabler-II G", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {29, "GSM module M-80 LEON-G100", 0xDD0F, {WritesToMemory, OffersSlowMode, DefaultSettingsDevices, PowerCyclePrompt, DoubleTimingHardware, NoEraseStep, WritesEveryBlock, PhraseFamilyExtraByte}},
    {30, "GSM module M-90 LEON-G100", 0xDD0F, {WritesToMemory, OffersSlowMode, DefaultSettingsDevices, PowerCyclePrompt, DoubleTimingHardware, NoEraseStep, WritesEveryBlock, PhraseFamilyExtraByte}},
    {31, "Tester TS-50", 0, {TesterFamily}},
    {32, "Tester TS-60", 0, {TesterFamily}},
    {33, "GSM module M-100 SIM300/SIM900", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {34, "GSM module M-110 Enabler-II G", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {35, "Keypad KP-180", 0, {}, &kKeypadBusFast0E},
    {36, "GSM module M-40 GM47", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {37, "GSM module M-120 LEON-G100", 0xDD0F, {WritesToMemory, OffersSlowMode, DefaultSettingsDevices, PowerCyclePrompt, DoubleTimingHardware, NoEraseStep, WritesEveryBlock, PhraseFamilyExtraByte}},
    {40, "GSM module M-130 SIM300/SIM900", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, TakesBuiltInLoaderUpdate, PhraseFamily}},
    {41, "GSM module M-140 Enabler-II G", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {42, "GSM module M-150 LEON", 0xDD0F, {WritesToMemory, OffersSlowMode, DefaultSettingsDevices, PowerCyclePrompt, DoubleTimingHardware, NoEraseStep, WritesEveryBlock, PhraseFamilyExtraByte}},
    {43, "Module M-160", 0, {UsbSwitchModules, NoStartText}},
    {44, "Panel main board MB-4 version 4", 0, {ServiceFunction244, DoubleTimingHardware}, &kServiceFunctionAt9600},
    {45, "Panel main board MB-5 version 5", 0xFFF3, {OffersSlowMode, ServiceFunctions11To15, DoubleTimingHardware}, &kServiceFunctionAt38400},
    {46, "Oscilloscope OS-10", 0, {}, EntryProcedure::Phrase46},
    {47, "Tester TS-70", 0, {}, &kPhraseAt19200},
    {48, "Tester TS-80", 0, {}, &kPhraseAt19200},
    {49, "Power supply monitor PSM-1", 0, {WriteEnableDevices}, &kKeypadBus4800Then19200, {}, "1.14"},
    {50, "Module M-170", 0, {LosesSettingsFrom100}, EntryProcedure::Command50},
    {51, "Control panel CP-20", 0, {PowerCycleOnEntry, DoubleTimingHardware, SeedExchangeAt19200}},
    {52, "Keypad KP-190", 0, {BusSettlesAfterEnd}, &kKeypadBus4800, {}, "1.12"},
    {53, "Control panel CP-30", 0, {RestartInFullAuto, PowerCyclePrompt, ServiceFunction09, GenericPathEntries, ChallengeDevices}, EntryProcedure::None, {}, "1.07"},
    {54, "Control panel CP-40", 0, {RestartInFullAuto, PowerCyclePrompt, ServiceFunction09, GenericPathEntries, ChallengeDevices}, EntryProcedure::None, {}, "1.07"},
    {55, "Control panel CP-50", 0, {RestartInFullAuto, PowerCyclePrompt, ServiceFunction09, GenericPathEntries, ChallengeDevices}, EntryProcedure::None, {}, "1.07"},
    {56, "Keypad KP-140", 0, {SingleTimingFiles, RegionDevices}, EntryProcedure::Name19, {}, "6.15"},
    {57, "Synopsis board SB-10", 0, {SessionBytes}, &kPhraseAt4800BothModes},
    {58, "Keypad KP-110", 0xFFF6, {OffersSlowMode, SingleTimingFiles}, &kPhraseAt4800},
    {59, "Card CD-20", 0, {AddressedCards}, &kCardAt115200},
    {60, "Card CD-30", 0, {AddressedCards}, &kCardAt115200},
    {61, "GSM module M-60 SIM300/SIM900", 0xDD0F, {OffersSlowMode, DefaultSettingsDevices, DoubleTimingHardware, PhraseFamily}},
    {62, "Module M-180", 0, {}, EntryProcedure::Command50},
    {63, "Module M-190", 0, {PowerCyclePrompt, RestartsThroughSeedExchange}, &kPlainPhraseAt115200},
    {64, "Monitoring station MS-10", 0, {PowerCyclePrompt, RestartsThroughSeedExchange}, &kPlainPhraseAt115200},
    {65, "Dialer DL-10", 0, {DoubleTimingHardware}, &kKeypadBus9600},
    {66, "Terminal TR-10", 0, {SingleTimingFiles}, &kNameAt38400},
    {67, "Module M-200", 0, {PowerCyclePrompt, GenericPathEntries, GenericBootText}},
    {68, "Smoke detector SD-20", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {69, "Motion detector PIR-30", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {70, "Glass-break detector GB-40", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {71, "Flood detector FD-50", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {72, "Control panel CP-60", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {73, "Control panel CP-70", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {74, "Control panel CP-80", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {75, "Control panel CP-90", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {76, "Module M-210", 0, {PowerCyclePrompt, GenericPathEntries, GenericLongCommand}, EntryProcedure::None, {divisor::k9600}},
    {77, "Module M-220", 0, {PowerCyclePrompt, GenericPathEntries, GenericLongCommand}, EntryProcedure::None, {divisor::k9600}},
    {78, "Control panel CP-100", 0, {PowerCyclePrompt, GenericPathEntries, GenericLongCommand}, EntryProcedure::None, {divisor::k9600}},
    {79, "Repeater RP-10", 0, {RestartInFullAuto, PowerCyclePrompt, GenericPathEntries, GenericLongCommand}, EntryProcedure::None, {divisor::k115200}},
    {80, "Module M-230", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {81, "Keypad KP-200", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::GreetingInFullAuto}, "2.02"},
    {82, "Keypad KP-210", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::GreetingInFullAuto}},
    {83, "Module M-240", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {84, "Tester TS-90", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {85, "Siren SR-10", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {86, "Module M-250 (W78E365)", 0, {TextDevices, DoubleTimingHardware}, EntryProcedure::Command24},
    {87, "Module M-260 board version 1.1", 0, {UsbSwitchModules, NoStartText, AsksToUnplug}},
    {88, "Controller CT-20", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}},
    {89, "Module M-200", 0, {PowerCyclePrompt, GenericPathEntries, GenericBootText}},
    {90, "Keypad KP-220", 0, {PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800}, "2.03"},
    {91, "Module M-270", 0, {PowerCyclePrompt, GenericPathEntries, GenericShortCommand}, EntryProcedure::None, {divisor::k9600, divisor::k9600, GenericHandshake::GreetingKeepsPort}},
    {92, "Relay output board RO-8", 0, {WriteEnableDevices}, &kKeypadBusEven},
    {93, "Keypad KP-150", 0, {PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::GreetingKeepsPort}, "2.15"},
    {94, "Module M-280", 0, {GatewayDevices, PowerCyclePrompt, GenericPathEntries, GenericShortCommand, NotOffered}, EntryProcedure::None, {0, divisor::k115200, GenericHandshake::GreetingKeepsPort}},
    {95, "Control panel CP-110", 0, {GatewayDevices, ReportsCodeBelow134, RestartInFullAuto, PowerCyclePrompt, ServiceFunction09, GenericPathEntries, ChallengeDevices, NotOffered}},
    {96, "Module M-290", 0, {ReportsCodeBelow134, UsbSwitchModules, NoStartText, NotOffered}},
    {97, "Access reader AR-10", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::GreetingInFullAuto}},
    {98, "Module M-300", 0, {UsbSwitchModules, NoStartText}},
    {99, "Module M-310", 0, {ReportsCodeBelow134, HandshakeInEntry}},
    {100, "Module M-320", 0, {ReportsCodeBelow134, WritesToMemory, CompletesByItself, PowerCyclePrompt, NoUnlockKeys, WritesEveryBlock, SaysRdyWhenDone, ShortEndWait, PhraseBeforeSeedExchange}},
    {101, "Module M-330", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k9600, GenericHandshake::GreetingInFullAuto}, "3.01"},
    {102, "Module M-340", 0, {WritesToMemory, CompletesByItself, RestartsByDefault, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, SaysRunWhenDone}, &kKeypadBusFast0E},
    {103, "Keypad KP-230", 0, {RestartInFullAuto}, &kKeypadBusFast0F, {}, "1.01"},
    {104, "Keypad KP-140", 0, {SingleTimingFiles, RegionDevices}, EntryProcedure::Name19, {}, "6.15"},
    {105, "Module M-350", 0, {HidDevices, FramedHidDevices, ReportsCodeBelow134, WritesToMemory, CompletesByItself, NoUnlockKeys, WritesEveryBlock, HidSwitchModules, HidModulesFinishing, ShortEndWait}},
    {109, "Lock LK-10", 0, {RestartsByDefault, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::OneMarkGreeting}},
    {110, "Panel main board MB-6 version 4", 0, {ServiceFunction244, DoubleTimingHardware, SerialBlockInImage}, &kServiceFunctionAt9600},
    {111, "Module M-360", 0, {PowerCyclePrompt, GenericPathEntries, GenericLongCommand}, EntryProcedure::None, {divisor::k9600}},
    {112, "Keypad KP-240", 0, {PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800}},
    {113, "Module M-370", 0, {PowerCyclePrompt, GenericPathEntries, GenericShortCommand}, EntryProcedure::None, {0, divisor::k115200, GenericHandshake::GreetingKeepsPort}},
    {114, "Module M-380", 0, {RestartsByDefault, GenericPathEntries}, EntryProcedure::None, {0, divisor::k9600, GenericHandshake::Reopened}, "1.03"},
    {115, "Module M-390", 0, {RestartsByDefault, GenericPathEntries}, EntryProcedure::None, {0, divisor::k9600, GenericHandshake::Reopened}, "1.03"},
    {116, "Module M-400", 0, {WritesToMemory, CompletesByItself, RestartsByDefault, NoEndCommandWhileWaiting, NoStartText, WritesEveryBlock, EnteredAgainAfterWait}, EntryProcedure::Command116},
    {117, "Module M-410", 0, {RestartsByDefault, PowerCyclePrompt}, &kListeningAt115200},
    {118, "Keypad KP-250", 0x080B, {ReportsCodeBelow134, RestartsByDefault, SerialNumberDevices, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800}, "2.03"},
    {119, "Module M-420 (remote upgradeable)", 0, {WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {120, "Module M-430 (remote upgradeable)", 0, {WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {121, "GSM module M-440 LEON (remote upgradeable)", 0, {WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {122, "Control panel CP-120 (remote upgradeable)", 0, {WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {123, "Module M-450", 0, {WritesToMemory, CompletesByItself, RestartsByDefault, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, SaysRunWhenDone}, &kKeypadBusFast0E},
    {124, "Module M-460 (remote upgradeable)", 0, {ReportsCodeBelow134, WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {125, "Module M-470 (remote upgradeable)", 0, {ReportsCodeBelow134, WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {126, "Module M-480", 0x080B, {ReportsCodeBelow134, OffersSlowMode, PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800}},
    {127, "Keypad KP-260 (Cypress)", 0, {ReportsCodeBelow134}, &kKeypadBusFast10, {}, "2.02"},
    {128, "Module M-490", 0, {ReportsCodeBelow134, PowerCyclePrompt, GenericPathEntries, GenericShortCommand}, EntryProcedure::None, {0, divisor::k115200, GenericHandshake::GreetingKeepsPort}, "5.02"},
    {129, "Module M-500", 0, {GatewayDevices, ReportsCodeBelow134, RestartInFullAuto, PowerCyclePrompt, ServiceFunction09, GenericPathEntries, ChallengeDevices, NotOffered}},
    {130, "Module M-510", 0, {ReportsCodeBelow134, UsbSwitchModules, NoStartText, NotOffered}},
    {131, "USB gateway UG-2", 0, {HidDevices, FramedHidDevices, ReportsCodeBelow134, WritesToMemory, CompletesByItself, WritesEveryBlock, HidTwoStageModules, HidModulesFinishing}, EntryProcedure::None, {}, "1.07"},
    {132, "Keypad KP-270", 0, {ReportsCodeBelow134, PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::GreetingKeepsPort}, "2.15"},
    {133, "Module M-520", 0, {PowerCyclePrompt, GenericPathEntries, GenericShortCommand}, EntryProcedure::None, {0, divisor::k115200, GenericHandshake::GreetingKeepsPort}, "5.02"},
    {134, "Keypad KP-280", 0x080B, {RestartsByDefault, SerialNumberDevices, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800}},
    {135, "Module M-530", 0x080B, {WritesToMemory, CompletesByItself, OffersSlowMode, RestartInFullAuto, PowerCyclePrompt, WritesEveryBlock, SaysReadyMarkWhenDone}, EntryProcedure::Alternating135, {}, "2.03"},
    {136, "Control panel CP-130 QUECTEL", 0, {WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {137, "Control panel CP-140", 0, {WritesToMemory, RestartInFullAuto, PowerCyclePrompt, NoEraseStep, CommandBeforeSeedExchange}},
    {138, "Module M-400", 0, {HidDevices, WritesToMemory}},
    {139, "Module M-500", 0, {NotOffered}},
    {140, "Module M-540", 0x080B, {WritesToMemory, CompletesByItself, OffersSlowMode, RestartInFullAuto, PowerCyclePrompt, WritesEveryBlock, SaysReadyMarkWhenDone}, EntryProcedure::Alternating135},
    {141, "Module M-550 board version 1.1 (HID)", 0, {HidDevices, FramedHidDevices, WritesEveryBlock, HidSwitchModules}},
    {142, "Module M-560 (HID)", 0, {HidDevices, FramedHidDevices, WritesEveryBlock, HidSwitchModules}, EntryProcedure::None, {}, "1.07"},
    {143, "Keypad KP-290", 0, {PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800}, "2.03"},
    {144, "Wireless hub WH-5", 0, {HidDevices, FramedHidDevices, WritesToMemory, CompletesByItself, WritesEveryBlock, HidTwoStageModules, HidModulesFinishing}, EntryProcedure::None, {}, "1.07"},
    {146, "Control panel CP-150", 0, {WritesToMemory, CompletesByItself, PowerCyclePrompt, SaysRdyWhenDone, ShortEndWait}, EntryProcedure::SecureChallenge},
    {147, "Control panel CP-160", 0, {WritesToMemory, CompletesByItself, PowerCyclePrompt, SaysRdyWhenDone, ShortEndWait}, EntryProcedure::SecureChallenge},
    {148, "Control panel CP-170", 0, {WritesToMemory, CompletesByItself, PowerCyclePrompt, SaysRdyWhenDone, ShortEndWait}, EntryProcedure::SecureChallenge},
    {149, "Keypad KP-300", 0, {PowerCyclePrompt, GenericPathEntries, GenericNameAt4800}, EntryProcedure::None, {0, divisor::k4800}},
    {150, "GSM module M-570 SARA (remote upgradeable)", 0, {WritesToMemory, CompletesByItself, NoEndCommandWhileWaiting, PowerCyclePrompt, WritesEveryBlock, GenericPathEntries, GenericLongCommand, SaysRunWhenDone}, EntryProcedure::None, {divisor::k9600}},
    {151, "Keypad KP-310", 0x080B, {RestartsByDefault, SerialNumberDevices, PowerCyclePrompt, GenericPathEntries}, EntryProcedure::None, {0, divisor::k4800}},
    {152, "Control panel CP-180", 0, {WritesToMemory, CompletesByItself, PowerCyclePrompt, SaysRdyWhenDone, ShortEndWait}, EntryProcedure::SecureChallenge},
    {193, "EX-Z8 zone extension (STM32F100)", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "5.04"},
    {194, "EX-Z16 zone extension (STM32F100)", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "2.04"},
    {195, "EX-O8 output extension (STM32F100)", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "2.04"},
    {196, "EX-O16 output extension (STM32F100)", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "2.04"},
    {197, "EX-ZO8 zone and output extension (STM32F100)", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "2.04"},
    {198, "EX-PS power supply extension (STM32F100)", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "2.05"},
    {199, "EX-RF radio extension", 0, {BusEntryCodes}, EntryProcedure::None, {}, "2.15"},
    {200, "EX-AC access extension", 0, {BusEntryCodes, RestartsByDefault}, EntryProcedure::None, {}, "2.01"},
    {201, "EX-USB bus interface (STM32F102)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "5.04"},
    {202, "EX-Z4 compact zone extension (STM32F030)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "5.04"},
    {203, "EX-O4 compact output extension (STM32F030)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "2.04"},
    {204, "EX-R2 relay extension (STM32F030)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "2.04"},
    {205, "EX-ZO4 compact zone and output extension (STM32F030)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "2.04"},
    {206, "EX-PS2 power supply extension (STM32F030)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "2.04"},
    {207, "EX-DR door extension (STM32F030)", 0, {BusEntryCodes, RestartsByDefault, ExpandersWithUnlockKeys}, EntryProcedure::None, {}, "2.05"},
    {254, "Classic 24MHz device", 0, {NeverReportsCode, DoubleTimingHardware}, EntryProcedure::ClockCycling24MHz},
    {255, "Classic 12MHz device", 0, {NeverReportsCode}, EntryProcedure::ClockCycling12MHz},
    {262, "Ethernet module M-580", 0, {HidDevices, FramedHidDevices, WritesEveryBlock, HidSwitchModules, OwnUnlockKeys}},
    {30199, {}, 0, {PowerCyclePrompt}, EntryProcedure::None, {0, divisor::k4800, GenericHandshake::ShortGreeting}},
};
// clang-format on

}  // namespace device_table

inline constexpr std::span<const DeviceRow> kDeviceRows{device_table::kRows};
// The catalogue's codes and the one entry code.
inline constexpr std::uint16_t kEntryOnlyCode = 30199;
inline constexpr std::size_t kDeviceRowCount = 165;
static_assert(kDeviceRows.size() == kDeviceRowCount);

constexpr bool RowsAscending() {
    for (std::size_t i = 1; i < kDeviceRows.size(); ++i)
        if (kDeviceRows[i - 1].code >= kDeviceRows[i].code) return false;
    return true;
}
static_assert(RowsAscending(), "device rows in ascending code order, one per code");

// A device woken by a long switch command names the speed it hears it at;
// only the generic path's devices (and the radio expander's entry code) have
// a generic column of their own.
constexpr bool GenericColumnsHold() {
    const GenericEntry none{};
    for (const DeviceRow& r : kDeviceRows) {
        if (r.Has(DeviceFlag::GenericLongCommand) && r.generic.commandDivisor == 0) return false;
        const bool own = r.generic.commandDivisor != none.commandDivisor ||
                         r.generic.loaderDivisor != none.loaderDivisor ||
                         r.generic.handshake != none.handshake;
        if (own && !r.Has(DeviceFlag::GenericPathEntries) && r.code != kEntryOnlyCode) return false;
    }
    return true;
}
static_assert(GenericColumnsHold(), "generic columns only on the generic path's rows");

// The row of a code, or nullptr for a code without one.
constexpr const DeviceRow* FindDeviceRow(std::uint16_t code) {
    std::size_t lo = 0, hi = kDeviceRows.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (kDeviceRows[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < kDeviceRows.size() && kDeviceRows[lo].code == code ? &kDeviceRows[lo] : nullptr;
}

// Whether the code has a row with the flag (false for a code without a row).
constexpr bool HasDeviceFlag(std::uint16_t code, DeviceFlag f) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr && row->Has(f);
}

// The entry procedure of a code (None when it has no row).
constexpr EntryProcedure EntryProcedureOf(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->entry.procedure : EntryProcedure::None;
}

// The arguments of the simple entry a code takes (nullptr: none).
constexpr const SimpleEntry* SimpleEntryOf(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->entry.simple : nullptr;
}

// The keypad-bus entry a code takes (nullptr: none).
constexpr const KeypadEntry* KeypadEntryOf(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->entry.keypad : nullptr;
}

// The card-bus entry a code takes (nullptr: none).
constexpr const CardEntry* CardEntryOf(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->entry.card : nullptr;
}

// The generic boot-loader path's facts of a code (the defaults when it has no row).
constexpr GenericEntry GenericEntryOf(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->generic : GenericEntry{};
}

// The oldest firmware version a code may take ("" for any, or no row).
constexpr std::string_view MinimumVersionOf(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->minimumVersion : std::string_view{};
}

// The speed word of a code (0 when its speed stays, or it has no row).
constexpr std::uint16_t SpeedWord(std::uint16_t code) {
    const DeviceRow* row = FindDeviceRow(code);
    return row != nullptr ? row->speedWord : 0;
}

}  // namespace isp
