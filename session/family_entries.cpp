#include "session/family_entries.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/device_table.h"
#include "link/byte_buffer.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/entry.h"
#include "session/seed_exchange_entry.h"

namespace isp {

namespace {

// Waits for the ready mark until it comes, Stop, or fewer than `marginMs`
// are left of `ms`. True when it came; an attempt that runs out does not
// raise StopRequested (the caller decides).
bool AwaitMark(SessionEnv& env, std::uint32_t ms, std::uint32_t marginMs) {
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    s.WaitCountdownMs = ms;
    for (;;) {
        Pace(link);
        std::uint8_t b = 0;
        while (GetByte(link, b))
            if (b == '?') return true;
        if (s.StopRequested || (s.WaitCountdownMs != 0 && s.WaitCountdownMs < marginMs))
            return false;
    }
}

// ---- Phrase family ----

struct PhraseAttempt {
    std::uint16_t divisor;
    std::uint16_t speedWord;
    std::uint8_t extra;  // flag 1: the byte after the phrase
};
// k      divisor            speed word  extra byte
constexpr std::array<PhraseAttempt, 6> kPhraseAttempts{{
    {divisor::k19200, 0x9832, 0},  // 0
    {divisor::k9600, 0x3066, 3},   // 1
    {divisor::k4800, 0x9832, 3},   // 2
    {divisor::k19200, 0x9832, 0},  // 3
    {divisor::k9600, 0x3066, 12},  // 4
    {divisor::k4800, 0x9832, 12},  // 5
}};
constexpr std::uint16_t kPhraseSettleMs = 60;
constexpr std::uint32_t kPhraseWaitMs = 1200;
// The phrase family gives up an attempt with fewer than 100 ms left.
constexpr std::uint32_t kPhraseMarginMs = 100;

// ---- Card bus ----

constexpr std::uint16_t kCardSettleMs = 100;
constexpr std::uint32_t kAnswerSilenceMs = 150;
constexpr std::uint32_t kRequestMs = 600;
constexpr std::uint32_t kCardReadyMs = 1200;
constexpr std::uint8_t kAutomatic = 255;
constexpr std::uint8_t kLastAddress = 15;
// The requests to a fixed address an automatic run makes before it ends:
// as many as a search over every address.
constexpr int kFixedAddressRequests = kLastAddress + 1;
// An answer longer than this cannot be one the search waits for.
constexpr std::size_t kMaxAnswer = 32;

// ---- Keypad bus ----

constexpr std::uint16_t kKeypadSettleMs = 100;
constexpr std::uint16_t kKeypadHoldMs = 200;
constexpr std::uint16_t kParityDrainMs = 60;
constexpr std::uint32_t kParityGapMs = 60;
constexpr std::uint32_t kKeypadWaitMs = 1800;
constexpr std::uint32_t kKeypadFullAutoRestartMs = 5000;
constexpr std::uint32_t kGatewaySleepMs = 125;

// ---- Test fixtures ----

constexpr std::uint16_t kTesterWord = 0xFFF3;
constexpr std::uint16_t kTesterSettleMs = 100;
constexpr std::uint32_t kTesterReadyMs = 1200;

bool OpenWithParity(SessionEnv& env, std::uint16_t d, char parity) {
    TZKRS& rs = *env.ctx.ports;
    rs.RSdone();
    return rs.RSinit(d, parity);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What came back to a request on the card bus.
struct CardAnswer {
    std::string bytes;
    bool matched = false;
    bool stopped = false;
};

// Collects an answer: leading bytes above 15 are dropped (an answer starts
// with the responder's address); it ends on a match, 150 ms of silence after
// something came, or 600 ms without any byte while a request is
// outstanding. With no request outstanding and nothing waiting there is
// nothing to hear, so the request goes out at once.
CardAnswer CollectAnswer(SessionEnv& env, std::uint8_t addr, const CardArgs& a, bool waiting) {
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    Clock& clock = env.ctx.clock;
    const std::string main = std::string(1, static_cast<char>(addr)) + a.answer;
    const std::string alt =
        a.altAnswer.empty() ? std::string() : std::string(1, static_cast<char>(addr)) + a.altAnswer;
    CardAnswer r;
    const std::uint32_t start = clock.TickMs();
    std::uint32_t last = start;
    for (;;) {
        std::uint8_t b = 0;
        while (GetByte(link, b)) {
            if (r.bytes.empty() && b > kLastAddress) continue;
            last = clock.TickMs();
            if (r.bytes.size() < kMaxAnswer) r.bytes.push_back(static_cast<char>(b));
            if (r.bytes == main || (!alt.empty() && r.bytes == alt)) {
                r.matched = true;
                return r;
            }
        }
        const std::uint32_t now = clock.TickMs();
        if (!r.bytes.empty() && now - last >= kAnswerSilenceMs) return r;
        if (r.bytes.empty() && (!waiting || now - start >= kRequestMs)) return r;
        Pace(link);
        if (s.StopRequested) {
            r.stopped = true;
            return r;
        }
    }
}

// The search over the card bus; the address found, or nothing (Stop: the
// procedure ends).
struct CardSearch {
    bool found = false;
    bool stopped = false;
    std::uint8_t addr = 0;
};
CardSearch SearchCards(SessionEnv& env, const CardArgs& a) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    LinkEnv link = env.Link();
    const auto first = static_cast<std::uint8_t>(s.TargetAddress & 0xFF);
    const bool automatic = first == kAutomatic;
    const bool alternative = !a.altRequest.empty();
    // 255 stands before address 0: the first advance makes it 0.
    unsigned addr = first;
    bool advance = true, waiting = false, t = false, q = false;
    int requests = 0;
    CardSearch r;
    while (!s.StopRequested) {
        if (advance && automatic && (addr == kAutomatic || q || !alternative))
            addr = addr == kAutomatic ? 0 : addr + 1;
        if (addr > kLastAddress) break;
        if (automatic) ctx.ui.ZKstatus("#" + std::to_string(addr), 4, 0);
        const CardAnswer answer = CollectAnswer(env, static_cast<std::uint8_t>(addr), a, waiting);
        if (answer.stopped) {
            r.stopped = true;
            return r;
        }
        advance = false;
        if (answer.matched) {
            r.found = true;
            r.addr = static_cast<std::uint8_t>(addr);
            return r;
        }
        if (!answer.bytes.empty()) {
            // Another module answered: it hears its own address and "!".
            const std::array<std::uint8_t, 2> quiet{static_cast<std::uint8_t>(answer.bytes[0]),
                                                    '!'};
            SendRaw(link, quiet, 0);
        } else if (waiting) {
            advance = true;
            waiting = false;
        } else {
            // A fixed address is asked again until the module answers; an
            // automatic run has no Stop, so it asks as often as a whole
            // search would and then ends.
            if (!automatic && s.AutoMode && requests == kFixedAddressRequests) {
                StopAtLimit(s, "no card-bus module answered at address " + std::to_string(addr) +
                                   " (" + std::to_string(kFixedAddressRequests) + " requests)");
                break;
            }
            ++requests;
            const std::string& tag = (!alternative || t) ? a.request : a.altRequest;
            const std::string request = std::string(1, static_cast<char>(addr)) + tag;
            SendRaw(link, AsBytes(request), 0);
            q = t;
            t = !t;
            waiting = true;
        }
    }
    r.stopped = s.StopRequested;
    return r;
}

}  // namespace

void EnterPhraseFamily(SessionEnv& env, std::string_view phrase, PhraseFlag flag) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (s.RestartMode) {
        OpenAt(env, divisor::k19200);
        WaitReadyMark(env, 0);
        return;
    }
    LinkEnv link = env.Link();
    for (const PhraseAttempt& k : kPhraseAttempts) {
        OpenAt(env, k.divisor);
        ctx.ports->RSclear(kPhraseSettleMs);
        s.EntrySpeedWord = k.speedWord;
        SendWake(link);
        std::string bytes(phrase);
        std::uint32_t wait = kPhraseWaitMs;
        if (flag == PhraseFlag::Plain) {
            bytes.push_back(static_cast<char>(k.speedWord & 0xFF));
            bytes.push_back(static_cast<char>(k.speedWord >> 8));
            SendRaw(link, AsBytes(bytes), 0);
        } else {
            bytes.push_back(static_cast<char>(k.extra));
            SendRaw(link, AsBytes(bytes), static_cast<std::uint16_t>(20 * k.extra));
            wait = 500 + 150u * k.extra;
            if (k.extra != 0) {
                ctx.ports->RSclear(kPhraseSettleMs);
                OpenAt(env, divisor::k19200);
            }
        }
        if (AwaitMark(env, wait, kPhraseMarginMs) || s.StopRequested) return;
    }
}

CardArgs CardArgsOf(std::uint16_t code, const CardEntry& entry) {
    CardArgs a;
    a.request = std::string(dc::CardTags(code));
    a.answer = Lower(a.request);
    if (entry.altCode != 0) {
        a.altRequest = std::string(dc::CardTags(entry.altCode));
        a.altAnswer = Lower(a.altRequest);
    }
    a.normalDivisor = entry.normalDivisor;
    a.restartDivisor = entry.restartDivisor;
    return a;
}

void EnterCardFamily(SessionEnv& env, const CardArgs& a) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (!s.RestartMode) {
        s.WaitCountdownMs = 0;
        OpenWithParity(env, divisor::k4800, 'E');
        ctx.ports->RSclear(kCardSettleMs);
        const CardSearch found = SearchCards(env, a);
        if (found.stopped) return;
        if (!found.found) {
            // No module answered: the ready handshake finds a silent line.
            s.WaitCountdownMs = kCardReadyMs;
            return;
        }
        s.TargetAddress = found.addr;
    }
    OpenAt(env, s.RestartMode ? a.restartDivisor : a.normalDivisor);
    ctx.ports->RSclear(0);
    WaitReadyMark(env, s.RestartMode ? 0 : kCardReadyMs);
    // A late ready mark is for the ready handshake to notice; a Stop stands.
    if (!s.UserAborted) s.StopRequested = false;
}

void EnterKeypadBusFamily(SessionEnv& env, std::string_view phrase, std::uint16_t restartDivisor,
                          std::span<const KeypadAttempt> attempts) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (s.RestartMode) {
        OpenAt(env, restartDivisor);
        WaitReadyMark(env, s.FullAuto ? kKeypadFullAutoRestartMs : 0);
        return;
    }
    LinkEnv link = env.Link();
    bool mark = false;
    for (const KeypadAttempt& at : attempts) {
        OpenWithParity(env, at.divisor, at.parity);
        ctx.ports->RSclear(kKeypadSettleMs);
        s.EntrySpeedWord = static_cast<std::uint16_t>(at.speed1 << 8 | at.speed2);
        SendWake(link);
        // The modules behind a gateway need the gateway's pause.
        if (IsGatewayDevice(s.DeviceCode)) ctx.clock.SleepMs(kGatewaySleepMs);
        std::string bytes(phrase);
        bytes.push_back(static_cast<char>(at.speed1));
        bytes.push_back(static_cast<char>(at.speed2));
        SendRaw(link, AsBytes(bytes), kKeypadHoldMs);
        if (at.parity != 'N') {
            ctx.ports->RSclear(kParityDrainMs);
            ctx.ports->RSdone();
            ctx.clock.SleepMs(kParityGapMs);
            OpenAt(env, at.divisor);
        }
        mark = AwaitMark(env, kKeypadWaitMs, kWaitMarginMs);
        if (mark || s.StopRequested) break;
    }
    if (!mark) s.StopRequested = true;
}

void EnterTesterFamily(SessionEnv& env, std::string_view phrase) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (!s.RestartMode) {
        LinkEnv link = env.Link();
        s.EntrySpeedWord = kTesterWord;
        OpenAt(env, divisor::k57600);
        ctx.ports->RSclear(kTesterSettleMs);
        SendWake(link);
        std::string bytes(phrase);
        bytes.push_back(static_cast<char>(kTesterWord & 0xFF));
        bytes.push_back(static_cast<char>(kTesterWord >> 8));
        SendRaw(link, AsBytes(bytes), 0);
    }
    OpenAt(env, s.RestartMode ? divisor::k19200 : divisor::k57600);
    ctx.ports->RSclear(0);
    WaitReadyMark(env, s.RestartMode ? 0 : kTesterReadyMs);
}

// ---- The modules entered through a seed exchange ----

namespace {

constexpr std::uint16_t kSeedPhraseHoldMs = 200;
constexpr std::uint16_t kSeedSettleMs = 100;
constexpr std::uint32_t kSeedGreetingMs = 6000;

// Codes 26 and 100 (a phrase16) and 137 (its 18-byte command): the firmware
// takes the bytes and restarts into a boot loader that agrees a key.
void EnterAfterPhrase(SessionEnv& env, std::uint16_t code, std::string_view bytes) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (s.RestartMode) {
        const std::uint32_t greeting =
            !InSet(code, sets::kCommandBeforeSeedExchange) && s.WaitingForEnd ? kSeedGreetingMs : 0;
        EnterSeedExchange(env, {divisor::k115200, divisor::k115200, false, false, greeting, false});
        return;
    }
    LinkEnv link = env.Link();
    OpenAt(env, InSet(code, sets::kCommandBeforeSeedExchange) ? divisor::k19200 : divisor::k115200);
    SendWake(link);
    SendRaw(link, AsBytes(bytes), kSeedPhraseHoldMs);
    ctx.ports->RSclear(kSeedSettleMs);
    EnterSeedExchange(env,
                      {divisor::k115200, divisor::k115200, false, false, kSeedGreetingMs, false});
}

}  // namespace

bool EnterByFamily(SessionEnv& env, std::uint16_t entry) {
    SessionState& s = env.ctx.session;
    if (InSet(entry, sets::kPhraseFamily)) {
        EnterPhraseFamily(env, dc::EntryPhrase16(entry), PhraseFlag::Plain);
        return true;
    }
    if (InSet(entry, sets::kPhraseFamilyExtraByte)) {
        EnterPhraseFamily(env, dc::EntryPhrase16(entry), PhraseFlag::ExtraByte);
        return true;
    }
    if (const CardEntry* card = CardEntryOf(entry)) {
        EnterCardFamily(env, CardArgsOf(entry, *card));
        return true;
    }
    if (InSet(entry, sets::kTesterFamily)) {
        EnterTesterFamily(env, dc::EntryPhrase16(entry));
        return true;
    }
    if (const KeypadEntry* keypad = KeypadEntryOf(entry)) {
        EnterKeypadBusFamily(env, dc::KeypadBusPhrase(entry), keypad->restartDivisor,
                             keypad->attempts);
        return true;
    }
    if (InSet(entry, sets::kPhraseBeforeSeedExchange)) {
        EnterAfterPhrase(env, entry, dc::EntryPhrase16(entry));
        return true;
    }
    if (InSet(entry, sets::kCommandBeforeSeedExchange)) {
        EnterAfterPhrase(env, entry, dc::EntryCommand(entry));
        return true;
    }
    if (InSet(entry, sets::kSeedExchangeAt19200)) {
        if (s.RestartMode)
            EnterSeedExchange(env, {divisor::k19200, divisor::k57600, true, true, 0, false});
        else
            EnterSeedExchange(env, {divisor::k19200, divisor::k57600, false, false, 0, false});
        return true;
    }
    return false;
}

}  // namespace isp
