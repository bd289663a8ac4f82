#include "sim/entry_devices.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "common/check_sums.h"
#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/hex_text.h"
#include "firmware/catalogue.h"
#include "link/secure.h"
#include "sim/family_devices.h"
#include "sim/usb_boot_phrase_device.h"
#include "sim/usb_serial_module.h"

namespace isp::sim {

namespace {

constexpr std::uint32_t kDefaultEntryBaud = 4800;
constexpr std::uint32_t kDefaultLoaderBaud = 9600;
// The time a module takes to restart into its boot loader after a switch
// command that it hears at another speed than its boot loader runs at.
constexpr std::uint32_t kModuleRestartMs = 400;
// The time from the line opening to a challenge line, and from the line
// opening to the boot loader that a service function starts.
constexpr std::uint32_t kChallengeAfterOpenMs = 400;
constexpr std::uint32_t kServiceFunctionMs = 300;
// From a generic-path switch to the boot loader's greeting.
constexpr std::uint32_t kGenericRestartMs = 100;
// From the held-back last byte of a name entry to the boot loader's start:
// longer than the tool's 50 ms pause after that byte, as on the devices.
constexpr std::uint32_t kNameRestartMs = 100;

// Which firmware each code runs, and the speeds it hears its entry and runs
// its boot loader at, are written down here apart from the tool's device
// rows (common/device_table.h) and entry table on purpose: a wrong row or
// speed on the tool's side then fails the sessions against the virtual
// device instead of agreeing with itself. Only the values shared with the
// devices (phrases, names, commands: common/device_constants.h) and the facts
// no session could check are read from the tool's side.
bool IsChallengeCode(std::uint16_t code) {
    return (code >= 53 && code <= 55) || code == 95 || code == 129;
}
bool IsSecurePanel(std::uint16_t code) {
    return (code >= 146 && code <= 148) || code == 152;
}
// The user runs a service function that starts the boot loader (the tool
// only names the service function in its prompt, so the rows say which).
bool IsServiceFunctionCode(std::uint16_t code) {
    return InSet(code, sets::kServiceFunctions11To15) || InSet(code, sets::kServiceFunction244);
}

struct CodeSpeeds {
    std::uint16_t code;
    std::uint32_t entryBaud;   // the firmware hears its entry at
    std::uint32_t loaderBaud;  // a boot loader that starts by itself runs at
};
// clang-format off
constexpr std::array<CodeSpeeds, 84> kCodeSpeeds{{
    // code  entry   loader
    {2,     38400,  19200},  {45,    38400,  19200},
    {4,     9600,   19200},  {44,    9600,   19200},  {110,   9600,  19200},
    {5,     19200,  9600},   {7,     4800,   9600},   {10,    9600,  19200},
    {11,    9600,   19200},  {13,    19200,  19200},  {18,    57600, 19200},
    {19,    4800,   9600},   {56,    4800,   9600},   {104,   4800,  9600},
    {24,    57600,  57600},  {86,    57600,  57600},  {46,    38400, 9600},
    {47,    19200,  9600},   {48,    19200,  9600},   {50,    115200, 115200},
    {62,    115200, 115200}, {63,    115200, 115200}, {64,    115200, 115200},
    {66,    38400,  9600},   {116,   115200, 115200}, {117,   115200, 115200},
    {135,   19200,  19200},  {140,   19200,  19200},  {254,   4800,  19200},
    {255,   9600,   9600},   {53,    115200, 115200}, {54,    115200, 115200},
    {55,    115200, 115200}, {95,    115200, 115200}, {129,   115200, 115200},
    {146,   19200,  115200}, {147,   19200,  115200}, {148,   19200,  115200},
    {152,   19200,  115200}, {139,   115200, 115200},
    // The entry families (the phrase family hears its phrase at one of its
    // three speeds; their boot loaders keep the entry speed).
    {12,    19200,  19200},  {25,    9600,   9600},   {27,    4800,  4800},
    {28,    19200,  19200},  {33,    9600,   9600},   {34,    4800,  4800},
    {36,    19200,  19200},  {41,    4800,   4800},   {61,    19200, 19200},
    {14,    4800,   4800},   {15,    4800,   4800},   {16,    4800,  4800},
    {20,    4800,   4800},   {59,    4800,   4800},   {60,    4800,  4800},
    {17,    57600,  57600},  {31,    57600,  57600},  {32,    57600, 57600},
    {21,    4800,   4800},   {22,    38400,  38400},  {23,    38400, 38400},
    {35,    115200, 115200}, {49,    19200,  19200},  {52,    4800,  4800},
    {65,    9600,   9600},   {92,    4800,   4800},   {103,   115200, 115200},
    {127,   115200, 115200}, {51,    57600,  57600},  {26,    115200, 115200},
    {100,   115200, 115200}, {137,   19200,  115200}, {40,    19200, 19200},
    // The phrase family with the extra byte: the boot loader answers at 19200.
    {29,    19200,  19200},  {30,    9600,   19200},  {37,    4800,  19200},
    {42,    9600,   19200},
    // The keypad-bus modules that restart into their boot loader by default.
    {102,   115200, 115200}, {123,   115200, 115200},
    // The modules on a USB serial port.
    {43,    115200, 115200}, {87,    115200, 115200}, {96,    115200, 115200},
    {98,    115200, 115200}, {130,   115200, 115200},
}};
// clang-format on

// The generic boot-loader path: how each firmware is woken, and the speed of
// the boot loader that then agrees its key with the tool. Kept apart from the
// device rows on purpose: these are the speeds the devices listen at, written
// down a second time, so that a wrong speed in a row fails the sessions
// against the virtual device instead of agreeing with itself.
enum class Wake : std::uint8_t {
    Restart,   // restarted by the user: the boot loader starts by itself
    LongRun,   // 256 x 0xFF, then the 6-byte command
    Short,     // two 0xFF, then the 5-byte command
    Text,      // its own "Start ISP mode" text at 1200 bit/s
    Name,      // wake-up and name16
    Challenge  // "ISP" challenge and answer
};
struct GenericDevice {
    std::uint16_t first, last;
    Wake wake;
    std::uint32_t entryBaud, loaderBaud;
};
// clang-format off
constexpr std::array<GenericDevice, 35> kGenericDevices{{
    // codes      wake              entry   boot loader
    {53,  55,  Wake::Challenge, 115200, 115200},
    {67,  67,  Wake::Text,      1200,   115200},
    {68,  75,  Wake::Restart,   115200, 115200},
    {76,  78,  Wake::LongRun,   9600,   115200},
    {79,  79,  Wake::LongRun,   115200, 115200},
    {80,  80,  Wake::Restart,   115200, 115200},
    {81,  82,  Wake::Restart,   4800,   4800},
    {83,  85,  Wake::Restart,   115200, 115200},
    {88,  88,  Wake::Restart,   115200, 115200},
    {89,  89,  Wake::Text,      1200,   115200},
    {90,  90,  Wake::Name,      4800,   4800},
    {91,  91,  Wake::Short,     9600,   9600},
    {93,  93,  Wake::Name,      4800,   4800},
    {94,  94,  Wake::Short,     115200, 115200},
    {95,  95,  Wake::Challenge, 115200, 115200},
    {97,  97,  Wake::Restart,   4800,   4800},
    {101, 101, Wake::Restart,   9600,   9600},
    {109, 109, Wake::Restart,   4800,   4800},
    {111, 111, Wake::LongRun,   9600,   115200},
    {112, 112, Wake::Name,      4800,   4800},
    {113, 113, Wake::Short,     115200, 115200},
    {114, 115, Wake::Restart,   9600,   9600},
    {118, 118, Wake::Restart,   4800,   4800},
    {119, 125, Wake::LongRun,   9600,   115200},  // 123 is a keypad-bus module
    {126, 126, Wake::Name,      4800,   4800},
    {128, 128, Wake::Short,     115200, 115200},
    {129, 129, Wake::Challenge, 115200, 115200},
    {132, 132, Wake::Name,      4800,   4800},
    {133, 133, Wake::Short,     115200, 115200},
    {134, 134, Wake::Restart,   4800,   4800},
    {136, 136, Wake::LongRun,   9600,   115200},
    {143, 143, Wake::Name,      4800,   4800},
    {149, 149, Wake::Name,      4800,   4800},
    {150, 150, Wake::LongRun,   9600,   115200},
    {151, 151, Wake::Restart,   4800,   4800},
}};
// clang-format on
// The radio expander on RS-232 hears its name at 19200 bit/s (the tool's
// second try comes at 4800).
constexpr GenericDevice kDirectExpander{199, 199, Wake::Name, 19200, 4800};

const GenericDevice* GenericOf(std::uint16_t code) {
    if (code == 123) return nullptr;
    if (code == kDirectExpander.first) return &kDirectExpander;
    for (const GenericDevice& g : kGenericDevices)
        if (code >= g.first && code <= g.last) return &g;
    return nullptr;
}

const CodeSpeeds* SpeedsOf(std::uint16_t code) {
    for (const CodeSpeeds& c : kCodeSpeeds)
        if (c.code == code) return &c;
    return nullptr;
}

std::string Str(std::string_view s) {
    return std::string(s);
}

std::string Name16Text(const dc::EntryName& n) {
    const auto b = dc::Name16Bytes(n);
    return {b.begin(), b.end()};
}

// What the firmware of a code listens for.
std::vector<TriggerEntryDevice::Trigger> TriggersOf(const DeviceConfig& c) {
    using T = TriggerEntryDevice::Trigger;
    const std::uint16_t code = c.deviceCode;
    std::vector<T> t;
    if (IsServiceFunctionCode(code)) {
        t.push_back({"", false, c.entryBaud, kServiceFunctionMs});
        return t;
    }
    // Older firmware of a code listens for another phrase, the oldest for
    // another name.
    if (const auto p = dc::OlderFirmwarePhrase16(code); !p.empty() && c.entryVariant == 1) {
        t.push_back({Str(p), true, 0, kNameRestartMs});
        return t;
    }
    if (const dc::EntryName* n = dc::OldestFirmwareName16(code); n && c.entryVariant == 2) {
        t.push_back({Name16Text(*n), true, 0, kNameRestartMs});
        return t;
    }
    if (const dc::EntryName* n = dc::EntryName16(code))
        t.push_back({Name16Text(*n), true, 0, kNameRestartMs});
    if (const auto p = dc::EntryPhrasePlain16(code); !p.empty())
        t.push_back({Str(p), false, 115200, 0});
    else if (const auto q = dc::EntryPhrase16(code); !q.empty())
        t.push_back({Str(q), true, 0, 0});
    if (const GenericDevice* g = GenericOf(code)) {
        switch (g->wake) {
            case Wake::LongRun:
            case Wake::Short:
                t.push_back({Str(dc::EntryCommand(code)), false, g->loaderBaud, kGenericRestartMs});
                break;
            case Wake::Text:
                t.push_back(
                    {Str(dc::BootLoaderText(code)), false, g->loaderBaud, kGenericRestartMs});
                break;
            case Wake::Name:
                // The radio expander's name is its RS-232 entry code's.
                t.push_back({Name16Text(*dc::EntryName16(code == 199 ? 30199 : code)), false,
                             g->loaderBaud, kGenericRestartMs});
                break;
            case Wake::Restart:
            case Wake::Challenge:
                break;
        }
        return t;
    }
    // Switch commands: the boot loader runs at the speed the tool then
    // listens at.
    const auto main = dc::EntryCommand(code);
    if (code == 10) t.push_back({Str(main), false, 19200, 0});
    if (code == 24 || code == 86) t.push_back({Str(main), false, 57600, 0});
    if (code == 50 || code == 62 || code == 116) t.push_back({Str(main), false, 115200, 0});
    if (code == 135 || code == 140) {
        t.push_back({Str(main), false, 19200, 0});
        t.push_back({Str(dc::EntryCommand(code, dc::EntryCommandRole::OtherTry)), false, 19200,
                     kModuleRestartMs});
    }
    return t;
}

}  // namespace

void ApplyCodeDefaults(DeviceConfig& c) {
    const CodeSpeeds* s = SpeedsOf(c.deviceCode);
    const GenericDevice* g = GenericOf(c.deviceCode);
    if (c.entryBaud == 0) c.entryBaud = g ? g->entryBaud : s ? s->entryBaud : kDefaultEntryBaud;
    if (c.loaderBaud == 0)
        c.loaderBaud = g ? g->loaderBaud : s ? s->loaderBaud : kDefaultLoaderBaud;
    // The clock rate is part of the code: these devices run at 24 MHz. The
    // tool knows the clock only through the speed words it sends, which the
    // device decodes by this clock, so a wrong speed word fails.
    const bool fastClock =
        c.deviceCode == 11 || c.deviceCode == 13 || c.deviceCode == 18 || c.deviceCode == 254;
    if (fastClock && c.clockHz == 12'000'000) c.clockHz = 24'000'000;
}

std::unique_ptr<VirtualDevice> MakeDevice(DeviceConfig config) {
    // Devices the user restarts into their boot loader, and the one whose
    // boot loader is listening without any entry, are found there (a device
    // built directly, as a test builds its firmware, starts as configured).
    if ((RestartsByDefault(config.deviceCode, config.deviceCode) &&
         !IsBusExpander(config.deviceCode)) ||
        config.deviceCode == 139)
        config.startInLoader = true;
    // The entry families' firmware takes its speeds from the configuration.
    if (auto family = MakeFamilyDevice(config)) return family;
    // The USB boot stage behind a serial port (the HID ones are the bus's)
    // has speeds of its own.
    if (!dc::UsbBootPhrase(config.deviceCode).empty() && !IsHidDevice(config.deviceCode))
        return std::make_unique<UsbBootPhraseDevice>(std::move(config));
    ApplyCodeDefaults(config);
    const std::uint16_t code = config.deviceCode;
    if (code == 7) return std::make_unique<GreetingDevice>(std::move(config));
    if (IsChallengeCode(code)) return std::make_unique<ChallengeDevice>(std::move(config));
    if (IsSecurePanel(code)) return std::make_unique<SecurePanelDevice>(std::move(config));
    if (InSet(code, sets::kUsbSwitchModules))
        return std::make_unique<UsbSerialModule>(std::move(config));
    auto triggers = TriggersOf(config);
    return std::make_unique<TriggerEntryDevice>(std::move(config), std::move(triggers));
}

// ---- TriggerEntryDevice ----------------------------------------------------------

TriggerEntryDevice::TriggerEntryDevice(DeviceConfig config, std::vector<Trigger> triggers)
    : VirtualDevice(std::move(config)), triggers_(std::move(triggers)) {
    for (const Trigger& t : triggers_)
        longest_ = std::max(longest_, t.bytes.size() + (t.speedWordFollows ? 2 : 0));
}

void TriggerEntryDevice::LineOpened(std::uint32_t baud, std::uint32_t now) {
    // Code 116's boot loader announces itself with its ready text when the
    // line is set up at its speed (once for a line opened twice in a row;
    // a pseudo-terminal's own speed before the tool opens it is no opening).
    if (CurrentMode() == Mode::Loader && config_.deviceCode == 116) {
        if (baud != config_.loaderBaud) return;
        if (announcedAt_ && now - *announcedAt_ < 500) return;
        announcedAt_ = now;
        const std::string ready = ReadyTextOf(config_.layout);
        Say(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ready.data()),
                                          ready.size()),
            config_.readyMarkMs, now);
        return;
    }
    if (CurrentMode() != Mode::Application || baud != config_.entryBaud) return;
    for (const Trigger& t : triggers_)
        if (t.bytes.empty()) {
            Note("service function: the boot loader starts");
            StartLoader(t.loaderBaud, now, t.restartMs);
            return;
        }
}

void TriggerEntryDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    if (longest_ == 0) return;
    tail_.push_back(static_cast<char>(x));
    if (tail_.size() > longest_) tail_.erase(0, tail_.size() - longest_);
    for (const Trigger& t : triggers_) {
        if (t.bytes.empty()) continue;
        const std::size_t n = t.bytes.size() + (t.speedWordFollows ? 2 : 0);
        if (tail_.size() < n || tail_.compare(tail_.size() - n, t.bytes.size(), t.bytes) != 0)
            continue;
        std::uint32_t baud = t.loaderBaud;
        if (t.speedWordFollows) {
            const auto lo = static_cast<std::uint8_t>(tail_[tail_.size() - 2]);
            const auto hi = static_cast<std::uint8_t>(tail_[tail_.size() - 1]);
            const auto word = static_cast<std::uint16_t>(hi << 8 | lo);
            const auto b = BaudOfSpeedWord(word, config_.clockHz);
            if (!b) {
                Note("entry with a speed word this clock cannot make: " + HexByte(hi) +
                     HexByte(lo));
                tail_.clear();
                return;
            }
            baud = *b;
        }
        tail_.clear();
        StartLoader(baud, now, t.restartMs);
        return;
    }
}

// ---- GreetingDevice ---------------------------------------------------------------

GreetingDevice::GreetingDevice(DeviceConfig config) : VirtualDevice(std::move(config)) {}

void GreetingDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    tail_.push_back(static_cast<char>(x));
    if (!greeted_) {
        if (tail_.size() > dc::Greeting7.size()) tail_.erase(0, 1);
        if (tail_ == dc::Greeting7) {
            greeted_ = true;
            tail_.clear();
            Say(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(dc::GreetingReply7.data()),
                    dc::GreetingReply7.size()),
                config_.replyMs, now);
        }
        return;
    }
    if (tail_.size() < 9) return;
    // The key prefix, the speed word and the check byte.
    std::array<std::uint8_t, 8> m{};
    for (std::size_t i = 0; i < 8; ++i) m[i] = static_cast<std::uint8_t>(tail_[i]);
    const auto check = static_cast<std::uint8_t>(tail_[8]);
    greeted_ = false;
    const bool prefixOk = tail_.compare(0, dc::KeyPrefix7.size(), dc::KeyPrefix7) == 0;
    tail_.clear();
    if (!prefixOk || check != dc::GreetingCheck(m)) {
        Note("greeting answer with a wrong key or check byte: no boot loader");
        return;
    }
    const auto word = static_cast<std::uint16_t>(m[7] << 8 | m[6]);
    const auto baud = BaudOfSpeedWord(word, config_.clockHz);
    if (!baud) return;
    StartLoader(*baud, now);
}

// ---- ChallengeDevice --------------------------------------------------------------

ChallengeDevice::ChallengeDevice(DeviceConfig config)
    : VirtualDevice(std::move(config)),
      framed_(config_.deviceCode == 95 || config_.deviceCode == 129) {
    Random r(config_.challengeSeed);
    for (std::uint8_t& b : challenge_) b = static_cast<std::uint8_t>(r.Next(256));
    const auto a = dc::ChallengeAnswer(challenge_);
    answer_.assign(a.begin(), a.end());
}

void ChallengeDevice::LineOpened(std::uint32_t baud, std::uint32_t now) {
    if (CurrentMode() != Mode::Application || baud != config_.entryBaud) return;
    heard_.clear();
    std::vector<std::uint8_t> line(dc::ChallengeHead.begin(), dc::ChallengeHead.end());
    line.insert(line.end(), challenge_.begin(), challenge_.end());
    line.push_back('\r');
    if (config_.faults.badChallengeLine) {
        std::vector<std::uint8_t> bad = line;
        bad.back() = 'X';
        Say(bad, kChallengeAfterOpenMs, now);
    }
    Say(line, kChallengeAfterOpenMs, now);
}

void ChallengeDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    heard_.push_back(x);
    if (framed_) {
        // Header, byte, check: a frame that does not match is dropped from
        // its first byte on.
        const auto& head = dc::ChallengeFrameHeader;
        while (!heard_.empty()) {
            const std::size_t k = std::min(heard_.size(), head.size());
            if (std::equal(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(k),
                           head.begin()))
                break;
            heard_.erase(heard_.begin());
        }
        if (heard_.size() < 8) return;
        const std::uint8_t b = heard_[6];
        const bool ok = dc::ChallengeFrame(b)[7] == heard_[7];
        heard_.clear();
        if (!ok) return;
        answerBytes_.push_back(b);
    } else {
        answerBytes_.push_back(x);
        heard_.clear();
    }
    if (answerBytes_.size() < answer_.size()) return;
    const bool right = answerBytes_ == answer_;
    answerBytes_.clear();
    if (!right) {
        Note("wrong challenge answer: no boot loader");
        return;
    }
    Note("challenge answered");
    StartLoader(config_.loaderBaud, now);
}

// ---- SecurePanelDevice ------------------------------------------------------------

SecurePanelDevice::SecurePanelDevice(DeviceConfig config)
    : VirtualDevice(std::move(config)), random_(config_.challengeSeed) {}

// The tool's frames: three or more 0xFF, H (0x80 set), L, then
// max(n + 8, 16) encrypted bytes of salt, message, filler and CRC-32.
void SecurePanelDevice::HearInApplication(std::uint8_t x, std::uint32_t now) {
    if (frame_.empty()) {
        if (x == 0xFF) {
            ++syncs_;
            return;
        }
        if (syncs_ < 3 || (x & 0x80) == 0) {
            syncs_ = 0;
            return;
        }
    }
    frame_.push_back(x);
    if (frame_.size() < 2) return;
    const std::size_t n = static_cast<std::size_t>(frame_[0] & 0x7F) << 8 | frame_[1];
    if (n > kMaxSecureMessage) {
        frame_.clear();
        syncs_ = 0;
        return;
    }
    const std::size_t m = std::max<std::size_t>(n + 8, 16);
    if (frame_.size() < 2 + m) return;
    std::vector<std::uint8_t> body(frame_.begin() + 2, frame_.end());
    const std::uint8_t h = frame_[0], l = frame_[1];
    frame_.clear();
    syncs_ = 0;
    if (!config_.secureKey) {
        Note("encrypted frame, but no link key: ignored");
        return;
    }
    if (!ChainDecrypt(*config_.secureKey, body)) return;
    std::uint32_t crc = Crc32Step(Crc32Step(kCrc32Preset, h), l);
    crc = Crc32(std::span<const std::uint8_t>(body).first(m - 4), crc);
    const std::uint32_t sent = std::uint32_t{body[m - 4]} << 24 | std::uint32_t{body[m - 3]} << 16 |
                               std::uint32_t{body[m - 2]} << 8 | body[m - 1];
    if (crc != sent) {
        Note("encrypted frame with a wrong check: ignored");
        return;
    }
    Message(std::vector<std::uint8_t>(body.begin() + 4,
                                      body.begin() + 4 + static_cast<std::ptrdiff_t>(n)),
            now);
}

void SecurePanelDevice::Message(const std::vector<std::uint8_t>& m, std::uint32_t now) {
    static constexpr std::array<std::uint8_t, 5> kChallenge{0xFF, 0x00, 0x00, 0x00, 0x00};
    if (std::equal(m.begin(), m.end(), kChallenge.begin(), kChallenge.end())) {
        expected_ = {0xFF};
        for (int i = 0; i < 4; ++i)
            expected_.push_back(static_cast<std::uint8_t>(random_.Next(256)));
        const auto frame = BuildSecureFrame(expected_, *config_.secureKey, random_, false);
        if (frame) Say(frame->view(), config_.replyMs, now);
        return;
    }
    if (!expected_.empty() && m == expected_) {
        expected_.clear();
        Note("challenge answer sent back: the boot loader starts");
        StartLoader(config_.loaderBaud, now);
    }
}

}  // namespace isp::sim
