#include "session/entry_table.h"

#include <string>
#include <string_view>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/device_table.h"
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

using Phrase = SimpleEntry::Phrase;

// The ready-mark countdown of a simple entry's wait (0: until Stop).
std::uint32_t ReadyMs(SimpleEntry::Wait wait) {
    switch (wait) {
        case SimpleEntry::Wait::ReadyMark:
            return kReadyMarkMs;
        case SimpleEntry::Wait::ServiceFunction:
            return kServiceFunctionMs;
        case SimpleEntry::Wait::UntilStop:
            break;
    }
    return 0;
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
    WaitReadyMark(env, ReadyMs(restart ? e.restartWait : e.normalWait));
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
    if (const SimpleEntry* e = SimpleEntryOf(entry)) {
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
