#include "session/entry_table.h"

#include <array>
#include <string>
#include <string_view>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "firmware/catalogue.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/entry.h"
#include "session/entry_procedures.h"
#include "session/expanders.h"
#include "session/family_entries.h"
#include "session/seed_exchange_entry.h"
#include "session/usb_modules.h"

namespace isp {

namespace {

constexpr std::uint32_t kServiceFunctionMs = 180000;

// What is sent after the wake-up bytes.
enum class Phrase {
    None,      // nothing (the user or a restart brings the boot loader up)
    Phrase16,  // phrase16 + speed word
    Plain16,   // phrase16 alone
    Name16,    // name16 + speed word
};

struct SimpleEntry {
    std::array<std::uint16_t, 3> codes;  // 0 = unused
    std::uint16_t normalDivisor, restartDivisor;
    Phrase phrase;
    std::uint16_t word;            // speed word sent with the phrase
    bool bothModes;                // the sequence is sent in restart mode too
    std::uint16_t reopenDivisor;   // reopen after the sequence (0 = no)
    std::uint32_t normalReadyMs;   // ready-mark countdown outside restart mode
    std::uint32_t restartReadyMs;  // ... in restart mode (0 = until Stop)
    bool awaitReady;               // false: nothing is awaited
};

// The procedures made of one port speed, the wake-up bytes, a phrase and the
// ready mark.
constexpr std::array<SimpleEntry, 12> kSimpleEntries{{
    {{1, 58},
     divisor::k4800,
     divisor::k9600,
     Phrase::Phrase16,
     0xFFB2,
     false,
     0,
     kReadyMarkMs,
     0,
     true},
    {{2, 45},
     divisor::k38400,
     divisor::k19200,
     Phrase::None,
     0,
     false,
     0,
     kServiceFunctionMs,
     kServiceFunctionMs,
     true},
    {{4, 44, 110},
     divisor::k9600,
     divisor::k19200,
     Phrase::None,
     0,
     false,
     0,
     kServiceFunctionMs,
     0,
     true},
    {{5},
     divisor::k19200,
     divisor::k9600,
     Phrase::Phrase16,
     0xFFEC,
     false,
     0,
     kReadyMarkMs,
     0,
     true},
    {{6, 57},
     divisor::k4800,
     divisor::k9600,
     Phrase::Phrase16,
     0xFFB2,
     true,
     0,
     kReadyMarkMs,
     0,
     true},
    {{9}, divisor::k4800, divisor::k9600, Phrase::Name16, 0xFFB2, false, 0, kReadyMarkMs, 0, true},
    {{13},
     divisor::k19200,
     divisor::k19200,
     Phrase::Phrase16,
     0xFFD9,
     false,
     0,
     kReadyMarkMs,
     0,
     true},
    {{18},
     divisor::k57600,
     divisor::k19200,
     Phrase::Phrase16,
     0xFFF3,
     false,
     divisor::k57600,
     kReadyMarkMs,
     0,
     true},
    {{47, 48},
     divisor::k19200,
     divisor::k9600,
     Phrase::Phrase16,
     0xFFEC,
     false,
     0,
     kReadyMarkMs,
     0,
     true},
    {{63, 64},
     divisor::k115200,
     divisor::k115200,
     Phrase::Plain16,
     0,
     false,
     0,
     kReadyMarkMs,
     0,
     true},
    {{66},
     divisor::k38400,
     divisor::k9600,
     Phrase::Name16,
     0xFFF6,
     false,
     0,
     kReadyMarkMs,
     0,
     true},
    {{117}, divisor::k115200, divisor::k115200, Phrase::None, 0, false, 0, 0, 0, false},
}};

const SimpleEntry* FindSimpleEntry(std::uint16_t entryCode) {
    for (const SimpleEntry& e : kSimpleEntries)
        for (const std::uint16_t c : e.codes)
            if (c != 0 && c == entryCode) return &e;
    return nullptr;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void AppendWord(std::string& out, std::uint16_t word) {
    out.push_back(static_cast<char>(word & 0xFF));
    out.push_back(static_cast<char>(word >> 8));
}

// The phrase bytes of a code; empty when the code has none.
std::string PhraseBytes(const SimpleEntry& e, std::uint16_t code) {
    std::string out;
    switch (e.phrase) {
        case Phrase::None:
            return out;
        case Phrase::Phrase16:
            out = std::string(dc::EntryPhrase16(code));
            break;
        case Phrase::Plain16:
            return std::string(dc::EntryPhrasePlain16(code));
        case Phrase::Name16: {
            const dc::EntryName* n = dc::EntryName16(code);
            if (!n) return out;
            for (std::size_t i = 0; i < n->name.size(); ++i) {
                out.push_back(n->name[i]);
                out.push_back(static_cast<char>((n->feMask >> i) & 1 ? 0xFE : 0xFF));
            }
            break;
        }
    }
    if (out.empty()) return out;
    AppendWord(out, e.word);
    return out;
}

void RunSimpleEntry(SessionEnv& env, const SimpleEntry& e) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    const bool restart = s.RestartMode;
    OpenAt(env, restart ? e.restartDivisor : e.normalDivisor);
    if (!e.awaitReady) return;  // code 117: the boot loader is already listening
    if (!restart || e.bothModes) {
        ctx.ports->RSclear(kSettleMs);
        LinkEnv link = env.Link();
        if (e.phrase != Phrase::None) {
            const std::string bytes = PhraseBytes(e, s.DeviceCode);
            if (e.word != 0) s.EntrySpeedWord = e.word;
            SendWake(link);
            SendRaw(link, Bytes(bytes), 0);
        }
        if (e.reopenDivisor != 0) OpenAt(env, e.reopenDivisor);
    }
    WaitReadyMark(env, restart ? e.restartReadyMs : e.normalReadyMs);
}

}  // namespace

void Enter(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    ctx.ExitCode = kExitNoIspMode;
    const std::uint16_t entry = LinkEntryCode(s, ctx.link);
    ctx.expanders.NoTargetLeft = false;
    if (IsBusExpander(entry)) {
        EnterExpanderTarget(env);
        return;
    }
    if (const SimpleEntry* e = FindSimpleEntry(entry)) {
        if (s.RestartMode && InSet(entry, sets::kRestartsThroughSeedExchange)) {
            EnterSeedExchange(env, {divisor::k115200, divisor::k115200, false, false, 0, false});
            return;
        }
        RunSimpleEntry(env, *e);
        return;
    }
    if (EnterUsbModule(env, entry)) return;
    if (EnterByFamily(env, entry)) return;
    if (RunEntryProcedure(env, entry)) return;
    // Any other code: nothing is sent; the ready handshake decides.
}

}  // namespace isp
