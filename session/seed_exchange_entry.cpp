#include "session/seed_exchange_entry.h"

#include <array>
#include <string_view>

#include "common/device_constants.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/entry.h"

namespace isp {

namespace {

constexpr std::uint32_t kReplyMs = 1200;
// The boot loader reads the line again 50..99 ms after its greeting.
constexpr std::uint16_t kSettleMinMs = 50;
constexpr std::uint32_t kSettleSpreadMs = 50;
constexpr std::size_t kGreetingLength = 8;
constexpr std::size_t kReplyLength = 8;

enum class Greeting { EightMarks, OneMark };

// Waits until the last bytes received are the greeting. False (and
// StopRequested) on Stop or an expired countdown.
bool WaitGreeting(SessionEnv& env, Greeting kind) {
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    const std::size_t want = kind == Greeting::EightMarks ? kGreetingLength : 1;
    std::size_t marksInARow = 0;
    do {
        Pace(link);
        std::uint8_t b = 0;
        while (GetByte(link, b)) {
            marksInARow = b == '?' ? marksInARow + 1 : 0;
            if (marksInARow >= want) return true;
        }
    } while (WaitGoesOn(s));
    s.StopRequested = true;
    return false;
}

void SettleRandomly(SessionEnv& env) {
    const auto ms = static_cast<std::uint16_t>(kSettleMinMs + env.ctx.random.Next(kSettleSpreadMs));
    env.ctx.ports->RSclear(ms);
}

// Sends the seed message under the initial key and takes the new key from
// the reply. False (and StopRequested) when fewer than eight bytes came.
bool AgreeKey(SessionEnv& env) {
    LinkEnv link = env.Link();
    SessionState& s = env.ctx.session;
    const std::uint32_t seed = s.SessionSeed;
    const std::array<std::uint8_t, 8> message{static_cast<std::uint8_t>(env.ctx.clock.TickMs()),
                                              static_cast<std::uint8_t>(seed),
                                              static_cast<std::uint8_t>(seed >> 8),
                                              static_cast<std::uint8_t>(seed >> 16),
                                              '?',
                                              '?',
                                              '?',
                                              '?'};
    s.SessionSeed = dc::SeedExchangeKey;
    s.ScramblingOn = true;
    SendFrame(link, message);

    std::array<std::uint8_t, kReplyLength> reply{};
    std::size_t got = 0;
    s.WaitCountdownMs = kReplyMs;
    do {
        Pace(link);
        std::uint8_t b = 0;
        while (got < reply.size() && GetByte(link, b)) reply[got++] = b;
    } while (got < reply.size() && WaitGoesOn(s));
    if (got < reply.size()) {
        s.StopRequested = true;
        return false;
    }
    s.SessionSeed = std::uint32_t{reply[4]} | std::uint32_t{reply[5]} << 8 |
                    std::uint32_t{reply[6]} << 16 | std::uint32_t{reply[7]} << 24;
    static constexpr std::array<std::uint8_t, 8> kConfirm{'?', '?', '?', '?', '?', '?', '?', '?'};
    SendFrame(link, kConfirm);
    return true;
}

// The variant's opening: sixteen plain bytes 0x00..0x0F, no reply.
void SendOpening(SessionEnv& env) {
    LinkEnv link = env.Link();
    env.ctx.session.ScramblingOn = false;
    std::array<std::uint8_t, 16> opening{};
    for (std::size_t i = 0; i < opening.size(); ++i) opening[i] = static_cast<std::uint8_t>(i);
    SendFrame(link, opening);
}

enum class Kind { Exchange, Variant };

void Run(SessionEnv& env, const SeedExchangeArgs& a, Kind kind) {
    SessionState& s = env.ctx.session;
    if (a.skip) {
        if (!a.keepPort) OpenAt(env, a.skipDivisor);
    } else {
        if (!a.keepPort) OpenAt(env, a.exchangeDivisor);
        s.WaitCountdownMs = a.greetingMs;
        const Greeting greeting = kind == Kind::Exchange ? Greeting::EightMarks : Greeting::OneMark;
        if (!WaitGreeting(env, greeting)) return;
        SettleRandomly(env);
        if (kind == Kind::Exchange) {
            if (!AgreeKey(env)) return;
        } else {
            SendOpening(env);
        }
    }
    env.ctx.ports->RSclear(0);
    WaitReadyMark(env, a.unlimited ? 0 : kReadyMarkMs);
}

}  // namespace

void EnterSeedExchange(SessionEnv& env, const SeedExchangeArgs& args) {
    Run(env, args, Kind::Exchange);
}

void EnterSeedExchangeVariant(SessionEnv& env, const SeedExchangeArgs& args) {
    Run(env, args, Kind::Variant);
}

}  // namespace isp
