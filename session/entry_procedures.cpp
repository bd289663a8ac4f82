#include "session/entry_procedures.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "firmware/catalogue.h"
#include "link/byte_buffer.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "link/secure.h"
#include "session/entry.h"
#include "session/seed_exchange_entry.h"

namespace isp {

namespace {

constexpr std::uint8_t kReadyMark = '?';

void Discard(SessionEnv& env, std::uint16_t ms) {
    env.ctx.ports->RSclear(ms);
}

// Reads one byte and drops it ("read once" before a wait).
void ReadOnce(SessionEnv& env) {
    // The result of GetByte is ignored on purpose: whether or not a byte was waiting, the caller
    // goes on to its real wait.
    LinkEnv link = env.Link();
    std::uint8_t b = 0;
    GetByte(link, b);
}

// Bytes straight onto the line, around any envelope of the device type.
void WriteRaw(SessionEnv& env, std::span<const std::uint8_t> bytes) {
    env.ctx.ports->RSwrite(bytes);
}

void Send(SessionEnv& env, std::span<const std::uint8_t> bytes, std::uint16_t holdBackMs = 0) {
    LinkEnv link = env.Link();
    SendRaw(link, bytes, holdBackMs);
}

void Wake(SessionEnv& env) {
    LinkEnv link = env.Link();
    SendWake(link);
}

// Low byte first: the word 0xFFF3 goes out as F3 FF.
void AppendWord(std::string& out, std::uint16_t word) {
    out.push_back(static_cast<char>(word & 0xFF));
    out.push_back(static_cast<char>(word >> 8));
}

std::string Name16(const dc::EntryName& n) {
    const auto b = dc::Name16Bytes(n);
    return {b.begin(), b.end()};
}

// Sends a name16 (or phrase16) followed by the speed word, which becomes
// EntrySpeedWord.
void SendWithWord(SessionEnv& env, std::string bytes, std::uint16_t word,
                  std::uint16_t holdBackMs = 0) {
    // The string comes in by value, so appending the word leaves the caller's phrase untouched.
    // The speed search depends on this when it sends the same phrase again at the next speed.
    env.ctx.session.EntrySpeedWord = word;
    AppendWord(bytes, word);
    Send(env, AsBytes(bytes), holdBackMs);
}

// TimedOut and Stopped both leave StopRequested raised. Only TimedOut may be followed by another
// try, and only after NextTry has lowered the flag.
enum class Mark { Came, TimedOut, Stopped };

// Takes bytes until the ready mark comes or fewer than 200 ms of `ms` are
// left (0 = until Stop). A time-out leaves StopRequested raised; the caller
// clears it when another try follows. `last` receives the last byte taken.
Mark TakeUntilMark(SessionEnv& env, std::uint32_t ms, int* last = nullptr) {
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    s.WaitCountdownMs = ms;
    do {
        Pace(link);
        std::uint8_t b = 0;
        // Takes everything waiting before the next Pace, but stops right at the mark, so bytes
        // that follow it stay unread for the next reader.
        while (GetByte(link, b)) {
            // Stored before the comparison, so when the mark comes, `last` holds the mark itself
            // (63). If nothing arrives, the caller's initial value remains.
            if (last) *last = b;
            if (b == kReadyMark) return Mark::Came;
        }
    } while (WaitGoesOn(s));
    // Raised for a time-out and for a stop alike. UserAborted is what tells the two apart.
    s.StopRequested = true;
    return s.UserAborted ? Mark::Stopped : Mark::TimedOut;
}

// A timed-out try that another try follows: the countdown's stop is not
// the session's.
void NextTry(SessionEnv& env) {
    // After a user abort the flag must stay up, otherwise the next try would run against the
    // user's wish.
    if (!env.ctx.session.UserAborted) env.ctx.session.StopRequested = false;
}

// The restart-mode entry shared by most procedures: open at the restart
// speed and wait for the boot loader without a time limit.
void AwaitRestart(SessionEnv& env, std::uint16_t d) {
    OpenAt(env, d);
    ReadOnce(env);
    // The result can be dropped: without a time limit, the outcome is either the mark or a stop
    // that the session state already records.
    TakeUntilMark(env, 0);
}

// ---- Seed exchange -----------------------------------------------------------

using SeedArgs = SeedExchangeArgs;

void SeedExchange(SessionEnv& env, const SeedArgs& a, bool variant = false) {
    if (variant)
        EnterSeedExchangeVariant(env, a);
    else
        EnterSeedExchange(env, a);
}

// ---- Speed search: codes 3 and 8 -------------------------------------------

constexpr std::uint16_t kSearchWord = 0xFFF3;  // the boot loader then runs at 28800
// Doubling the divisor from 6 to 96 gives 19200, 9600, 4800, 2400 and 1200 bit/s. The next value,
// 192, is past the last one and ends the search.
constexpr std::uint16_t kSearchFirst = divisor::k19200;
constexpr std::uint16_t kSearchLast = divisor::k1200;

// The speed of the running firmware is not known, so the phrase is sent at one speed after
// another. After each sending the port moves to 28800, where a boot loader that understood the
// phrase would answer.
void SpeedSearch(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    const std::string phrase(dc::EntryPhrase16(s.DeviceCode));
    for (std::uint16_t d = kSearchFirst;; d = static_cast<std::uint16_t>(2 * d)) {
        if (d > kSearchLast) {
            s.StopRequested = true;  // no speed left: the session ends
            return;
        }
        OpenAt(env, d);
        Discard(env, kSettleMs);
        Wake(env);
        SendWithWord(env, phrase, kSearchWord);
        OpenAt(env, divisor::k28800);
        ReadOnce(env);
        LinkEnv link = env.Link();
        const auto b = WaitByte(link, kReadyMarkMs);
        // Both outcomes end the search, and the caller tells them apart by StopRequested. The
        // abort is tested before NextTry so that the stop remains in force.
        if (b == kReadyMark || s.UserAborted) return;
        NextTry(env);
        env.ctx.ports->RSdone();
    }
}

// ---- Greeting and answer: code 7 ---------------------------------------------

constexpr std::uint16_t kWord7 = 0xFFB2;

// Two exchanges in a row: the greeting must bring the expected reply before the nine-byte key is
// sent, and only then is the ready mark awaited. Restart mode skips both and listens at 9600
// instead of 4800.
void Greeting7(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    if (s.RestartMode) {
        OpenAt(env, divisor::k9600);
    } else {
        // Recorded by hand, because the word travels inside the key and not through SendWithWord.
        s.EntrySpeedWord = kWord7;
        OpenAt(env, divisor::k4800);
        Discard(env, kSettleMs);
        Send(env, AsBytes(dc::Greeting7));
        // The firmware answers with its reply; anything before it is noise.
        LinkEnv link = env.Link();
        // A sliding window as long as the reply. Once it is full, each new byte pushes out the
        // oldest, so the reply is found however many stray bytes come before it.
        std::string last;
        bool replied = false;
        s.WaitCountdownMs = kReadyMarkMs;
        do {
            Pace(link);
            std::uint8_t b = 0;
            // Testing `replied` first stops the reading at the last byte of the reply, so whatever
            // follows is left on the line.
            while (!replied && GetByte(link, b)) {
                last.push_back(static_cast<char>(b));
                if (last.size() > dc::GreetingReply7.size()) last.erase(0, 1);
                replied = last == dc::GreetingReply7;
            }
        } while (!replied && WaitGoesOn(s));
        if (!replied) {
            s.StopRequested = true;
            return;
        }
        // Key layout: bytes 0 to 5 are the prefix, 6 and 7 the speed word with the low byte first
        // (B2 FF), and 8 the check over the eight bytes before it.
        std::array<std::uint8_t, 9> key{};
        for (std::size_t i = 0; i < 6; ++i) key[i] = static_cast<std::uint8_t>(dc::KeyPrefix7[i]);
        key[6] = static_cast<std::uint8_t>(kWord7 & 0xFF);
        key[7] = static_cast<std::uint8_t>(kWord7 >> 8);
        std::array<std::uint8_t, 8> signedPart{};
        for (std::size_t i = 0; i < 8; ++i) signedPart[i] = key[i];
        key[8] = dc::GreetingCheck(signedPart);
        Send(env, key);
    }
    ReadOnce(env);
    TakeUntilMark(env, s.RestartMode ? 0 : kReadyMarkMs);
}

// ---- Switch commands: codes 10, 24, 86, 46, 50, 62, 116 ----------------------

void Command10(SessionEnv& env) {
    const bool restart = env.ctx.session.RestartMode;
    OpenAt(env, divisor::k9600);
    if (!restart) {
        Discard(env, kSettleMs);
        Send(env, AsBytes(dc::EntryCommand(10)));
    }
    // The command goes out at 9600 but the mark is awaited at 19200, so the port may be reopened
    // only after the sending is done.
    OpenAt(env, divisor::k19200);
    WaitReadyMark(env, restart ? 0 : kReadyMarkMs);
}

// Codes 24 and 86 talk in text frames; the log shows what was sent and the
// last byte that came back.
void Command24(SessionEnv& env, std::uint16_t code) {
    SessionState& s = env.ctx.session;
    OpenAt(env, divisor::k57600);
    if (!s.RestartMode) {
        Discard(env, kSettleMs);
        Send(env, AsBytes(dc::EntryCommand(code)));
    }
    env.ctx.ui.ZKadd("sent");
    ReadOnce(env);
    // -1 stands for "nothing received", which keeps a received zero byte distinguishable. When the
    // mark arrives, the log shows "recd = 63 =".
    int last = -1;
    TakeUntilMark(env, s.RestartMode ? 0 : kReadyMarkMs, &last);
    if (last >= 0) env.ctx.ui.ZKadd("recd = " + std::to_string(last) + " =");
}

void Phrase46(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    constexpr std::uint16_t kWord = 0xFFF6;
    // The port is not reopened later, so this speed serves both the phrase and the wait for the
    // mark.
    OpenAt(env, s.RestartMode ? divisor::k9600 : divisor::k38400);
    if (!s.RestartMode) {
        Discard(env, kSettleMs);
        // The bytes on the line are FF FF, the phrase, then the speed word as F6 FF.
        // EntrySpeedWord is set here because the single-byte sending bypasses SendWithWord.
        std::string phrase = "\xFF\xFF";
        phrase += dc::EntryPhrase16(46);
        AppendWord(phrase, kWord);
        s.EntrySpeedWord = kWord;
        // The firmware takes one byte at a time.
        for (const char c : phrase) {
            Discard(env, 10);
            const std::array<std::uint8_t, 1> one{static_cast<std::uint8_t>(c)};
            Send(env, one);
        }
    }
    WaitReadyMark(env, s.RestartMode ? 0 : kReadyMarkMs);
}

// Does not look for the ready mark itself. It sends the command, keeps the line busy, and leaves
// the wait to the steps after entry. In restart mode opening the port is all it does.
void Command50(SessionEnv& env, std::uint16_t code) {
    OpenAt(env, divisor::k115200);
    if (env.ctx.session.RestartMode) return;
    Discard(env, kSettleMs);
    Send(env, AsBytes(dc::EntryCommand(code)));
    // The module's boot loader stays only while it keeps hearing 0xFF.
    static constexpr std::array<std::uint8_t, 1> kFF{0xFF};
    // Thirty rounds of 50 ms make about 1.5 s of 0xFF bytes.
    for (int i = 0; i < 30; ++i) {
        Discard(env, 50);
        Send(env, kFF);
    }
    // Only sets the countdown for a later wait; nothing here consumes it.
    env.ctx.session.WaitCountdownMs = kReadyMarkMs;
}

// Returns straight after the command, without waiting for the mark, so returning says nothing
// about whether the device reacted.
void Command116(SessionEnv& env) {
    OpenAt(env, divisor::k115200);
    if (env.ctx.session.RestartMode) return;
    Discard(env, kSettleMs);
    Send(env, AsBytes(dc::EntryCommand(116)));
}

// ---- Modem: code 11 ------------------------------------------------------------

void Modem11(SessionEnv& env) {
    SessionState& s = env.ctx.session;
    // In restart mode the boot loader is heard at 19200. Otherwise modem commands, phrase and
    // ready mark all use 9600, as the port is not reopened in between.
    OpenAt(env, s.RestartMode ? divisor::k19200 : divisor::k9600);
    if (!s.RestartMode) {
        Discard(env, kSettleMs);
        // Echo off before the phrase, so the modem passes it on unchanged.
        Send(env, AsBytes("a"));
        Discard(env, 125);
        Send(env, AsBytes("ate0\r"));
        Discard(env, 125);
        Send(env, AsBytes("ate0\r"));
        Discard(env, 125);
        Discard(env, 1);
        Wake(env);
        SendWithWord(env, std::string(dc::EntryPhrase16(11)), 0xFFB2);
    }
    WaitReadyMark(env, s.RestartMode ? 0 : kReadyMarkMs);
}

// ---- Name entries: codes 19, 56, 104 -----------------------------------------

constexpr std::uint16_t kHoldBackMs = 200;

// One attempt on a port the caller has already opened. A time-out leaves StopRequested raised, so
// the caller must call NextTry before trying again.
Mark NameTry(SessionEnv& env, const std::string& bytes) {
    Wake(env);
    SendWithWord(env, bytes, 0xFFB2, kHoldBackMs);
    Discard(env, 50);
    return TakeUntilMark(env, kReadyMarkMs);
}

void Name19(SessionEnv& env, std::uint16_t code) {
    SessionState& s = env.ctx.session;
    if (s.RestartMode) return AwaitRestart(env, divisor::k9600);
    const dc::EntryName* name = dc::EntryName16(code);
    OpenAt(env, divisor::k4800);
    Discard(env, kSettleMs);
    Mark m = NameTry(env, name ? Name16(*name) : std::string());
    if (m != Mark::TimedOut || !InSet(code, sets::kTriesOlderFirmware)) return;
    // Older firmware listens for another phrase, the oldest for
    // another name.
    NextTry(env);
    m = NameTry(env, std::string(dc::OlderFirmwarePhrase16(code)));
    if (m != Mark::TimedOut) return;
    NextTry(env);
    OpenAt(env, divisor::k4800);
    Discard(env, kSettleMs);
    const dc::EntryName* oldest = dc::OldestFirmwareName16(code);
    NameTry(env, oldest ? Name16(*oldest) : std::string());
}

// ---- Alternating tries: codes 135 and 140 ---------------------------------------

void Alternating135(SessionEnv& env, std::uint16_t code) {
    // Tries 0, 2 and 4 send the normal command at 19200. Tries 1, 3 and 5 send the other command
    // at 115200 and then return to 19200, so the mark is always awaited at 19200.
    SessionState& s = env.ctx.session;
    if (s.RestartMode) return AwaitRestart(env, divisor::k19200);
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (attempt % 2 == 1) {
            OpenAt(env, divisor::k115200);
            Discard(env, kSettleMs);
            Send(env, AsBytes(dc::EntryCommand(code, dc::EntryCommandRole::OtherTry)), 50);
            Discard(env, 125);
            OpenAt(env, divisor::k19200);
            Discard(env, kSettleMs);
        } else {
            OpenAt(env, divisor::k19200);
            Discard(env, kSettleMs);
            Send(env, AsBytes(dc::EntryCommand(code)));
        }
        if (TakeUntilMark(env, 2000) != Mark::TimedOut) return;
        // Skipped after the sixth try (attempt 5), so that the time-out's StopRequested survives
        // the loop.
        if (attempt < 5) NextTry(env);
    }
    // Six tries without '?': StopRequested stays, the session ends.
}

// ---- Clock-rate cycling: codes 254 and 255 ---------------------------------------

struct ClockSetting {
    // Each row pairs a port speed with the word for either clock. Counted as 65536 minus the word,
    // 12 MHz gives 78, 39 and 20, and 24 MHz gives 156, 78 and 39. The count halves as the speed
    // doubles and doubles with the clock, so a new row has to keep that relation.
    std::uint16_t divisor;
    std::uint16_t word255, word254;
};
// clang-format off
constexpr std::array<ClockSetting, 3> kClockSettings{{
    // port             12 MHz (255)  24 MHz (254)
    {divisor::k4800,  0xFFB2,       0xFF64},
    {divisor::k9600,  0xFFD9,       0xFFB2},
    {divisor::k19200, 0xFFEC,       0xFFD9},
}};
// clang-format on

void ClockCycling(SessionEnv& env, std::uint16_t code, bool is255) {
    SessionState& s = env.ctx.session;
    if (s.RestartMode) return AwaitRestart(env, is255 ? divisor::k9600 : divisor::k19200);
    const dc::EntryName* name = dc::EntryName16(code);
    std::size_t setting = is255 ? 1 : 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const ClockSetting& c = kClockSettings[setting];
        const std::uint16_t word = is255 ? c.word255 : c.word254;
        s.EntrySpeedWord = word;
        OpenAt(env, c.divisor);
        Discard(env, kSettleMs);
        Wake(env);
        SendWithWord(env, name ? Name16(*name) : std::string(), word);
        ReadOnce(env);
        const Mark m = TakeUntilMark(env, kReadyMarkMs);
        if (m == Mark::Came || m == Mark::Stopped) return;
        NextTry(env);
        setting = (setting + 1) % kClockSettings.size();
    }
    // Six tries without '?': the ready handshake decides.
}

// ---- Encrypted challenge: codes 146..148 and 152 -------------------------------

void SecureChallenge(SessionEnv& env) {
    // Outside restart mode the encrypted challenge runs at 19200, and the seed exchange then
    // follows at 115200. Restart mode goes directly to the seed exchange and needs no link key.
    SessionState& s = env.ctx.session;
    if (s.RestartMode) {
        const std::uint32_t hello = s.WaitingForEnd ? 6000 : 0;
        return SeedExchange(env, {divisor::k115200, divisor::k115200, false, false, hello, false});
    }
    if (!env.ctx.settings.secureKey) {
        // The panel opens its boot loader only to the encrypted challenge.
        env.ctx.ui.ZKadd("No link key (link/secureKey) in the settings");
        env.ctx.ui.ZKstatus("ERROR", 4, 9);
        s.WaitCountdownMs = 0;
        // Ends the session before the port has been opened or anything sent.
        s.StopRequested = true;
        return;
    }
    OpenAt(env, divisor::k19200);
    Wake(env);
    Discard(env, kSettleMs);
    LinkEnv link = env.Link();
    static constexpr std::array<std::uint8_t, 5> kChallenge{0xFF, 0x00, 0x00, 0x00, 0x00};
    SendSecure(link, kChallenge);
    const ShortString answer = ReceiveSecure(link);
    // Only a five-byte answer starting with 0xFF is sent back, encrypted again. With any other
    // answer nothing is returned, and the seed exchange is still attempted unless a stop was
    // raised.
    if (answer.size() == 5 && answer.byte1(1) == 0xFF) SendSecure(link, AsBytes(answer.view()));
    if (s.StopRequested) return;
    SeedExchange(env, {divisor::k115200, divisor::k115200, false, false, 6000, false});
}

// ---- The generic boot-loader path ------------------------------------------------

constexpr bool IsChallengeDevice(std::uint16_t code) {
    return InSet(code, sets::kChallengeDevices);
}

// Collects "ISP", 8 challenge bytes and CR: leading bytes are dropped until
// the text begins with "ISP", and twelve bytes without CR as the twelfth
// start the collection afresh. False on Stop (or the countdown).
bool CollectChallenge(SessionEnv& env, std::array<std::uint8_t, 8>& challenge) {
    // The caller must set WaitCountdownMs beforehand; this loop only runs it down.
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    std::string got;
    do {
        Pace(link);
        std::uint8_t b = 0;
        while (GetByte(link, b)) {
            got.push_back(static_cast<char>(b));
            while (!got.empty() && got.compare(0, std::min(got.size(), dc::ChallengeHead.size()),
                                               dc::ChallengeHead.substr(0, got.size())) != 0)
                got.erase(0, 1);
            if (got.size() < 12) continue;
            // Indices 0 to 2 hold "ISP", 3 to 10 the challenge and 11 the CR. Checking by position
            // lets a challenge byte that happens to be 0x0D pass as data.
            if (got[11] == '\r') {
                for (std::size_t i = 0; i < 8; ++i)
                    challenge[i] = static_cast<std::uint8_t>(got[3 + i]);
                return true;
            }
            got.clear();
        }
    } while (WaitGoesOn(s));
    s.StopRequested = true;
    return false;
}

void ChallengeEntry(SessionEnv& env, std::uint16_t code) {
    SessionState& s = env.ctx.session;
    const bool gateway = InSet(code, sets::kGatewayDevices);
    OpenAt(env, divisor::k115200);
    Discard(env, kSettleMs);
    s.WaitCountdownMs = gateway ? 25000 : 0;
    std::array<std::uint8_t, 8> challenge{};
    if (!CollectChallenge(env, challenge)) return;
    const auto answer = dc::ChallengeAnswer(challenge);
    Discard(env, 125);
    if (gateway) {
        // One frame per byte through the gateway's own channel.
        for (std::size_t i = 0; i < answer.size(); ++i) {
            if (i != 0) Discard(env, 60);
            WriteRaw(env, dc::ChallengeFrame(answer[i]));
        }
    } else {
        Send(env, answer);
    }
    SeedExchange(env, {divisor::k115200, divisor::k115200, false, false, 1200, true});
}

// ---- The generic boot-loader path -------------------------------------------------

constexpr std::array<std::uint8_t, 1> kFF{0xFF};
// The boot loader's wait for its greeting, and the radio expander's shorter one.
constexpr std::uint32_t kGreetingMs = 6000;
constexpr std::uint32_t kShortGreetingMs = 1500;

// The gateway in front of the device opens its line.
void OpenGateway(SessionEnv& env, std::uint16_t code) {
    OpenAt(env, divisor::k115200);
    WriteRaw(env, AsBytes(dc::EntryCommand(code, dc::EntryCommandRole::GatewayOpen)));
    Discard(env, 125);
}

// Opens the line at `d`; 0 leaves it as it is.
void OpenUnlessZero(SessionEnv& env, std::uint16_t d) {
    if (d != 0) OpenAt(env, d);
}

// A long run of 0xFF, slowing down towards its end, then the switch command.
void LongCommand(SessionEnv& env, std::uint16_t code, const GenericEntry& g) {
    OpenUnlessZero(env, g.commandDivisor);
    for (int i = 0; i < 256; ++i) {
        WriteRaw(env, kFF);
        if (i >= 241 && i <= 253) Discard(env, 50);
        if (i >= 254) Discard(env, 200);
    }
    Send(env, AsBytes(dc::EntryCommand(code)), 50);
    Discard(env, 2);
    Discard(env, 2);
}

// Two 0xFF, then `bytes` with its last byte held back.
void TwoFFThen(SessionEnv& env, std::string_view bytes) {
    for (int i = 0; i < 2; ++i) {
        Send(env, kFF);
        Discard(env, 60);
    }
    Send(env, AsBytes(bytes), kHoldBackMs);
    Discard(env, 60);
}

// Two 0xFF, then the short switch command.
void ShortCommand(SessionEnv& env, std::uint16_t code, const GenericEntry& g) {
    OpenUnlessZero(env, g.commandDivisor);
    TwoFFThen(env, dc::EntryCommand(code));
}

// The boot loader's own text at 1200 bit/s.
void BootText(SessionEnv& env, std::uint16_t code) {
    OpenAt(env, divisor::k1200);
    TwoFFThen(env, dc::BootLoaderText(code));
}

// The wake-up and the device's name at 4800 bit/s; the radio expander on
// RS-232 hears its first try at 19200.
void SendName(SessionEnv& env, std::uint16_t code, bool direct199) {
    const bool firstTry = env.ctx.session.EntryRetry == 0;
    OpenAt(env, direct199 && firstTry ? divisor::k19200 : divisor::k4800);
    Wake(env);
    const dc::EntryName* name = dc::EntryName16(code);
    Send(env, AsBytes(name ? Name16(*name) : std::string()), kHoldBackMs);
    Discard(env, 40);
}

// Whatever wakes the boot loader, in the order the device listens for it.
void WakeBootLoader(SessionEnv& env, std::uint16_t code, const GenericEntry& g, bool direct199) {
    if (InSet(code, sets::kGenericLongCommand)) LongCommand(env, code, g);
    if (InSet(code, sets::kGenericShortCommand)) ShortCommand(env, code, g);
    if (InSet(code, sets::kGenericBootText)) BootText(env, code);
    if (direct199 || InSet(code, sets::kGenericNameAt4800)) SendName(env, code, direct199);
}

// The boot loader's handshake: the seed exchange at its speed. After a
// restart outside FULLAUTO the boot loader has greeted before the tool
// listens, so no greeting is awaited.
void Handshake(SessionEnv& env, std::uint16_t code, const GenericEntry& g) {
    const SessionState& s = env.ctx.session;
    const bool greets = !s.RestartMode || s.FullAuto;
    const std::uint16_t d = g.loaderDivisor;
    const auto args = [d](std::uint32_t greetingMs, bool keep) {
        return SeedArgs{d, d, false, false, greetingMs, keep};
    };
    const std::uint32_t inFullAuto = s.FullAuto ? kGreetingMs : 0;
    switch (g.handshake) {
        case GenericHandshake::GreetingInFullAuto:
            return SeedExchange(env, args(inFullAuto, false));
        case GenericHandshake::OneMarkGreeting:
            return SeedExchange(env, args(inFullAuto, false), true);
        case GenericHandshake::Reopened:
            OpenAt(env, d);
            return SeedExchange(env, args(0, true));
        case GenericHandshake::GreetingKeepsPort:
            return SeedExchange(env, greets ? args(kGreetingMs, true) : args(0, false));
        case GenericHandshake::ShortGreeting:
            return SeedExchange(env, args(greets ? kShortGreetingMs : 0, false));
        case GenericHandshake::Greeting:
            break;
    }
    if (IsChallengeDevice(code) && !s.RestartMode) return ChallengeEntry(env, code);
    SeedExchange(env, args(greets ? kGreetingMs : 0, false));
}

void GenericPath(SessionEnv& env, std::uint16_t entry) {
    SessionState& s = env.ctx.session;
    const bool direct199 = entry == kDirectRadioExpander;
    const std::uint16_t code = direct199 ? entry : s.DeviceCode;
    const GenericEntry g = GenericEntryOf(code);
    if (InSet(code, sets::kGatewayDevices)) OpenGateway(env, code);
    // A device restarted by the user comes up in its boot loader by itself.
    if (!s.RestartMode) WakeBootLoader(env, code, g, direct199);
    if (s.StopRequested) return;
    Handshake(env, code, g);
}

}  // namespace

bool IsGenericPathEntry(std::uint16_t entry) {
    return entry == kDirectRadioExpander || InSet(entry, sets::kGenericPathEntries);
}

bool RunEntryProcedure(SessionEnv& env, std::uint16_t entry) {
    SessionState& s = env.ctx.session;
    const std::uint16_t code = s.DeviceCode;
    switch (EntryProcedureOf(entry)) {
        case EntryProcedure::SpeedSearch:
            if (s.RestartMode) {
                // The boot loader comes up by itself at its search speed.
                AwaitRestart(env, divisor::k28800);
                return true;
            }
            SpeedSearch(env);
            return true;
        case EntryProcedure::Greeting7:
            Greeting7(env);
            return true;
        case EntryProcedure::Command10:
            Command10(env);
            return true;
        case EntryProcedure::Modem11:
            Modem11(env);
            return true;
        case EntryProcedure::Name19:
            Name19(env, code);
            return true;
        case EntryProcedure::Command24:
            Command24(env, code);
            return true;
        case EntryProcedure::Phrase46:
            Phrase46(env);
            return true;
        case EntryProcedure::Command50:
            Command50(env, code);
            return true;
        case EntryProcedure::Command116:
            Command116(env);
            return true;
        case EntryProcedure::Alternating135:
            Alternating135(env, code);
            return true;
        case EntryProcedure::ClockCycling12MHz:
            ClockCycling(env, code, true);
            return true;
        case EntryProcedure::ClockCycling24MHz:
            ClockCycling(env, code, false);
            return true;
        case EntryProcedure::SecureChallenge:
            SecureChallenge(env);
            return true;
        case EntryProcedure::None:
            break;
    }
    if (IsGenericPathEntry(entry)) {
        GenericPath(env, entry);
        return true;
    }
    return false;
}

}  // namespace isp
