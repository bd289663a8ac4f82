#include "session/expanders.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/confirm.h"
#include "common/hex_text.h"
#include "common/loader_commands.h"
#include "common/log_model.h"
#include "firmware/catalogue.h"
#include "firmware/version_tag.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/entry.h"

namespace isp {

namespace {

// The presence search.
constexpr int kQueryTries = 3;
constexpr std::uint32_t kQueryWaitMs = 280;  // gives up after about 80 ms
constexpr std::uint16_t kFirstMask = 512;
constexpr int kSearchLevels = 10;

// Switching the bus into ISP mode: ten broadcasts, each followed by a pause
// that shortens by 60 ms (5.9 s in all).
constexpr int kIspBroadcasts = 10;
constexpr std::uint16_t kFirstBroadcastPauseMs = 860;
constexpr std::uint16_t kBroadcastPauseStepMs = 60;

// Reading types and versions.
constexpr int kTypeTries = 9;
constexpr int kTypeMatches = 3;
constexpr int kTagTries = 3;
constexpr std::uint32_t kReplyWaitMs = 500;
constexpr std::size_t kTypeReplyLength = 11;
constexpr std::size_t kTagReplyLength = 65;
// In the first sweep every fifth expander the previous one gets a fresh 0xA4.
constexpr int kRefreshEvery = 5;
constexpr std::uint16_t kRefreshPauseMs = 100;
// The second sweep: the bus leaves ISP mode twice, then the late expander
// is switched on its own by five addressed commands.
constexpr std::uint16_t kEndPauseMs = 2400;
constexpr int kAddressedIspCommands = 5;
constexpr std::uint16_t kFirstAddressedPauseMs = 600;
constexpr std::uint16_t kAddressedPauseStepMs = 100;

constexpr std::string_view kConflictText =
    "ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)";
// Something answered the presence search but nothing answers "Y" there.
constexpr std::string_view kSilentText = "NO ANSWER TO THE TYPE QUERY)";

// An automatic run stops reading types after this many addresses in a row
// without one good answer to "Y" (silent or garbled): the presence search
// counts raw bytes, so noise on the bus makes every address look occupied,
// and at 2.7 s per address the reading would go on for most of an hour.
constexpr int kMostUnreadInARow = 16;

// The port at 38400 bit/s.
constexpr std::uint16_t kBusDivisor = divisor::k38400;

void SendBus(LinkEnv& link, std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> p(bytes);
    SendRaw(link, p, 0);
}

// Discards input for `ms`, then one wait step; false on Stop.
bool Settle(SessionEnv& env, LinkEnv& link, std::uint16_t ms) {
    env.ctx.ports->RSclear(ms);
    env.ctx.session.WaitCountdownMs = 0;
    Pace(link);
    return !env.ctx.session.StopRequested;
}

// Collects reply bytes until `want` are held or the countdown of 500 ms is
// down to 200. False on Stop.
bool ReadReply(LinkEnv& link, std::size_t want, std::vector<std::uint8_t>& reply) {
    SessionState& s = link.s;
    s.WaitCountdownMs = kReplyWaitMs;
    do {
        Pace(link);
        if (s.StopRequested) return false;
        std::uint8_t b = 0;
        while (reply.size() < want && GetByte(link, b)) reply.push_back(b);
    } while (reply.size() < want && s.WaitCountdownMs >= kWaitMarginMs);
    return true;
}

// A type reply: 'V' d '.' d d codeHigh codeLow x y (NOT x) (NOT y). The
// varying pair is cleared so that repeated answers compare equal.
bool ShapeTypeReply(std::vector<std::uint8_t>& r) {
    if (r.size() != kTypeReplyLength || r[0] != 'V' || r[2] != '.') return false;
    if ((r[7] ^ r[9]) != 0xFF || (r[8] ^ r[10]) != 0xFF) return false;
    r[7] = r[8] = 0x00;
    r[9] = r[10] = 0xFF;
    return true;
}

// What the type query found at an address.
struct TypeAnswer {
    std::int16_t code = kAddressConflict;
    bool anyValid = false;  // at least one try gave a well-formed answer
};

// Three identical valid answers to "Y" in at most nine tries give the code;
// not a raw byte in all of them: nothing there answers; otherwise the address
// holds more than one expander. Nothing on Stop.
std::optional<TypeAnswer> QueryType(SessionEnv& env, LinkEnv& link) {
    std::vector<std::uint8_t> previous;
    int good = 0;
    bool heard = false;
    TypeAnswer answer;
    for (int tries = 0; tries < kTypeTries && good < kTypeMatches; ++tries) {
        DropPending(env);  // a late answer to the last try must not lead this one
        SendBus(link, {'Y'});
        std::vector<std::uint8_t> reply;
        if (!ReadReply(link, kTypeReplyLength, reply)) return std::nullopt;
        // Raw bytes count: answers that collide fail their frame check.
        heard = heard || !reply.empty() || env.ctx.link.BusByteCount > 0;
        if (!ShapeTypeReply(reply)) {
            good = 0;
            continue;
        }
        answer.anyValid = true;
        if (reply != previous) {
            good = 0;
            previous = reply;
        }
        ++good;
    }
    if (good >= kTypeMatches)
        answer.code =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(previous[5] << 8 | previous[6]));
    else if (!heard)
        answer.code = kExpanderSilent;
    return answer;
}

// The version tag: up to three tries for its 64 bytes and check byte. False
// on Stop; an expander that never answers keeps an empty version.
bool QueryVersion(SessionEnv& env, LinkEnv& link, ExpanderEntry& entry) {
    for (int tries = 0; tries < kTagTries; ++tries) {
        DropPending(env);
        SendBus(link, {'W'});
        std::vector<std::uint8_t> reply;
        if (!ReadReply(link, kTagReplyLength, reply)) return false;
        if (reply.size() == kTagReplyLength) {
            const ParsedTag tag = ParseVersionTag(VersionTag(reply.data(), kTagLength));
            entry.version = tag.record;
            entry.language = tag.language;
            return true;
        }
    }
    return true;
}

std::string AddressText(std::uint16_t a) {
    return "0x" + HexDigits(a, 4);
}

std::string TypeName(std::int16_t code) {
    std::uint16_t c = static_cast<std::uint16_t>(code);
    return DeviceDisplayName(c);
}

bool IsExpanderType(std::int16_t code) {
    return code > 0 && IsBusExpander(static_cast<std::uint16_t>(code));
}

// Whether the expander already holds firmware newer than the one carried for
// its type.
bool NewerThanCarried(const ExpanderEntry& e, const std::set<std::string>& loadedNames) {
    const std::string prefix = TypeName(e.code) + " v";
    const std::string_view record = e.version.view();
    const std::string device = NormaliseVersionText(
        std::string(record.substr(std::min<std::size_t>(2, record.size()), 19)));
    for (const std::string& line : loadedNames) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string file = NormaliseVersionText(line.substr(prefix.size(), 19));
        if (device > file) return true;
    }
    return false;
}

constexpr const char* kChoiceCaption = "Choose expanders to update";

// The choice: the dialog until OK leaves an enabled line ticked or no line
// can be ticked. False when it ended otherwise (StopRequested raised).
bool AskForChoice(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    ExpanderRecords& x = ctx.expanders;
    for (;;) {
        const auto marks = ctx.ui.ChooseExpanders(x.CLBexp);
        if (!marks || marks->size() != x.CLBexp.size()) {
            // The last line says what happened, in the dialog's words (the
            // reading's 100 % is no end), and the title drops the step.
            ctx.ui.ZKadd(kChoiceCaption);
            ctx.ui.ZKstatus("cancelled", 4, 9);
            ctx.session.StopRequested = true;
            ctx.session.WaitCountdownMs = 0;  // the user's choice, not an expired wait
            return false;
        }
        // Disabled lines keep their marks whatever comes back.
        for (std::size_t i = 0; i < marks->size(); ++i)
            if (x.CLBexp[i].enabled) x.CLBexp[i].checked = (*marks)[i];
        x.SelectableExpanders = static_cast<std::int32_t>(std::count_if(
            x.CLBexp.begin(), x.CLBexp.end(), [](const auto& l) { return l.enabled; }));
        const bool any = std::any_of(x.CLBexp.begin(), x.CLBexp.end(),
                                     [](const auto& l) { return l.enabled && l.checked; });
        if (x.SelectableExpanders == 0 || any) return true;
    }
}

void ShowBatchSummary(IspContext& ctx);

bool CheckedAt(const ExpanderRecords& x, std::uint32_t address) {
    return std::any_of(x.CLBexp.begin(), x.CLBexp.end(), [address](const auto& l) {
        return l.checked && l.address == static_cast<int>(address);
    });
}

}  // namespace

std::uint16_t SelectableExpanders(const SessionEnv& env) {
    const std::int32_t n = env.ctx.expanders.SelectableExpanders;
    return static_cast<std::uint16_t>(n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : n);
}

std::string NormaliseVersionText(std::string text) {
    if (text.size() >= 5 && text[4] == ' ') {
        text.resize(std::min<std::size_t>(text.size(), 15));
        text.insert(4, ".000");
    }
    return text;
}

namespace {

// One presence query for the addresses that match `value` under `mask`, up to
// three tries: whether an answer came (answers that collide still count: only
// the bytes matter). Nothing on Stop.
std::optional<bool> QueryGroup(SessionEnv& env, LinkEnv& link, std::uint8_t command,
                               std::uint16_t mask, std::uint32_t value) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    for (int t = 0; t < kQueryTries; ++t) {
        s.WaitCountdownMs = 0;
        Pace(link);
        if (s.StopRequested) return std::nullopt;
        SendBus(link,
                {command, static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask),
                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
        s.WaitCountdownMs = kQueryWaitMs;
        do {
            Pace(link);
            if (s.StopRequested) return std::nullopt;
            std::uint8_t b = 0;
            GetByte(link, b);
        } while (s.WaitCountdownMs >= kWaitMarginMs);
        if (ctx.link.BusByteCount > 1) return true;
    }
    return false;
}

}  // namespace

void FindExpanders(SessionEnv& env, std::string_view title, std::span<ExpanderEntry> table,
                   std::uint8_t command) {
    IspContext& ctx = env.ctx;
    if (table.size() < kBusAddresses) return;
    for (ExpanderEntry& e : table) e = ExpanderEntry{kExpanderAnswers, {}, kLanguageUnknown};
    ctx.ui.ZKadd(title);
    LinkEnv link = env.Link();
    std::uint16_t mask = kFirstMask;
    std::uint16_t step = kFirstMask;
    int level = 0;
    do {
        ctx.ui.ZKprogress(level, kSearchLevels, 1);
        // With the mask's bits being the top bits down to `step`, the
        // addresses that match a value are the `step` addresses from it.
        for (std::uint32_t value = 0; value < kBusAddresses; value += step) {
            const auto group = table.subspan(value, step);
            if (std::none_of(group.begin(), group.end(),
                             [](const ExpanderEntry& e) { return e.code != kNoExpander; }))
                continue;
            const std::optional<bool> answered = QueryGroup(env, link, command, mask, value);
            if (!answered) return;
            if (!*answered)
                for (ExpanderEntry& e : group) e.code = kNoExpander;
        }
        mask = static_cast<std::uint16_t>(mask | (mask >> 1));
        step = static_cast<std::uint16_t>(step >> 1);
        ++level;
    } while (step != 0);
    ctx.ui.ZKprogress(100, 100, 1);
}

namespace {

// The type names are padded to one column: the longest address and type so
// far.
std::size_t TypeColumn(const std::vector<ExpanderEntry>& table, std::size_t count) {
    std::size_t column = 0;
    for (std::size_t a = 0; a < count; ++a)
        if (IsExpanderType(table[a].code))
            column = std::max(column, (AddressText(static_cast<std::uint16_t>(a)) + " (" +
                                       TypeName(table[a].code))
                                          .size());
    return column;
}

// The choice line of the expander at address `a`: its type and version, or
// a disabled line saying why it cannot be chosen.
ExpanderChoiceLine LineOfExpander(const ExpanderEntry& e, std::size_t a, std::size_t column,
                                  const std::set<std::string>& loadedNames) {
    ExpanderChoiceLine line;
    line.address = static_cast<int>(a);
    line.text = AddressText(static_cast<std::uint16_t>(a)) + " (";
    if (IsExpanderType(e.code)) {
        line.text += TypeName(e.code);
        line.text.resize(column, ' ');
        line.text += "): ";
    } else if (e.code == kAddressConflict) {
        line.text += kConflictText;
        line.enabled = false;
    } else if (e.code == kExpanderSilent) {
        line.text += kSilentText;
        line.enabled = false;
    } else {
        line.text += "UNKNOWN TYPE " + std::to_string(e.code) + ")";
        line.enabled = false;
    }
    if (line.enabled)
        line.text += KindOf(e.version) == TagKind::Tagged && !e.version.empty()
                         ? " v" + std::string(RecordText(e.version))
                         : std::string(" ???");
    line.checked = line.enabled && !NewerThanCarried(e, loadedNames);
    return line;
}

}  // namespace

std::vector<ExpanderChoiceLine> BuildExpanderLines(const std::vector<ExpanderEntry>& table,
                                                   const std::set<std::string>& loadedNames) {
    const std::size_t count = std::min<std::size_t>(table.size(), kBusAddresses);
    const std::size_t column = TypeColumn(table, count);
    std::vector<ExpanderChoiceLine> lines;
    for (std::size_t a = 0; a < count; ++a)
        if (table[a].code != kNoExpander)
            lines.push_back(LineOfExpander(table[a], a, column, loadedNames));
    return lines;
}

namespace {

// Every expander into its boot loader: ten broadcasts with shortening pauses.
// False on Stop.
bool SwitchBusToIsp(SessionEnv& env, LinkEnv& link) {
    IspContext& ctx = env.ctx;
    ctx.ui.ZKadd("Starting ISP mode");
    for (int i = 0; i < kIspBroadcasts; ++i) {
        ctx.ui.ZKprogress(i, kIspBroadcasts - 1, 1);
        SendBus(link, {cmd::kExpanderIsp});
        if (!Settle(env, link,
                    static_cast<std::uint16_t>(kFirstBroadcastPauseMs - kBroadcastPauseStepMs * i)))
            return false;
    }
    ctx.ui.ZKstatus("ok", 4, 0);
    return true;
}

// An expander that answered only while its firmware ran is read after the
// others: it joins the table, and its address is marked as a late one.
std::vector<bool> TakeInLateExpanders(ExpanderRecords& x) {
    std::vector<bool> onlyEarly(kBusAddresses, false);
    for (std::uint32_t a = 0; a < kBusAddresses; ++a) {
        if (x.EarlyScan[a].code == kExpanderAnswers && x.ExpanderTable[a].code == kNoExpander) {
            x.ExpanderTable[a].code = kExpanderAnswers;
            onlyEarly[a] = true;
        }
    }
    return onlyEarly;
}

// Nobody there: the user is told and the session ends as the user's stop.
void EndWithNoExpander(IspContext& ctx) {
    SessionState& s = ctx.session;
    Confirm(ctx.ui, s, "No expander was found.", ConfirmKind::Information,
            ConfirmCounter::ExpanderQuestion);
    s.StopRequested = true;
    s.UserAborted = true;
    s.WaitCountdownMs = 0;
}

// How far the reading of types and versions has come.
struct Reading {
    std::int64_t done = 0;
    std::int64_t total = 0;
    int unreadInARow = 0;
};

// Before the first late expander the bus leaves ISP mode (twice), so that the
// late expander can be switched on its own.
void EndBusIsp(IspContext& ctx, LinkEnv& link) {
    ctx.session.TargetAddress = kAllExpanders;
    SendBus(link, {kEndCommand});
    ctx.ports->RSclear(kEndPauseMs);
    SendBus(link, {kEndCommand});
    ctx.ports->RSclear(kEndPauseMs);
}

// In the first sweep every fifth expander the previous one, still addressed,
// gets a fresh 0xA4.
void RefreshWhenDue(IspContext& ctx, LinkEnv& link, std::int64_t done) {
    if (done % kRefreshEvery != kRefreshEvery - 1) return;
    SendBus(link, {cmd::kExpanderIsp});
    ctx.ports->RSclear(kRefreshPauseMs);
}

// The late expander at the target address is switched by five addressed
// commands with shortening pauses. False on Stop.
bool SwitchLateExpander(SessionEnv& env, LinkEnv& link) {
    for (int i = 0; i < kAddressedIspCommands; ++i) {
        SendBus(link, {cmd::kExpanderIsp});
        if (!Settle(env, link,
                    static_cast<std::uint16_t>(kFirstAddressedPauseMs - kAddressedPauseStepMs * i)))
            return false;
    }
    return true;
}

// Type and version of the expander at the target address. False when the
// reading ends: on Stop, or an automatic run's limit of unreadable addresses.
bool ReadExpander(SessionEnv& env, LinkEnv& link, ExpanderEntry& e, Reading& r) {
    SessionState& s = env.ctx.session;
    const auto answer = QueryType(env, link);
    if (!answer) return false;
    e.code = answer->code;
    if (e.code != kAddressConflict && e.code != kExpanderSilent && !QueryVersion(env, link, e))
        return false;
    ++r.done;
    r.unreadInARow = answer->anyValid ? 0 : r.unreadInARow + 1;
    if (s.AutoMode && r.unreadInARow >= kMostUnreadInARow) {
        StopAtLimit(s, "no expander gave a readable type answer at " +
                           std::to_string(kMostUnreadInARow) +
                           " addresses in a row (noise on the bus?)");
        return false;
    }
    return true;
}

// One sweep over the bus: the expanders in ISP mode, or the late ones. False
// when the reading ends.
bool ReadSweep(SessionEnv& env, LinkEnv& link, const std::vector<bool>& onlyEarly, bool lateSweep,
               Reading& r) {
    IspContext& ctx = env.ctx;
    bool first = true;
    for (std::uint32_t a = 0; a < kBusAddresses; ++a) {
        ExpanderEntry& e = ctx.expanders.ExpanderTable[a];
        if (onlyEarly[a] != lateSweep || e.code != kExpanderAnswers) continue;
        ctx.ui.ZKprogress(r.done, r.total, 1);
        if (lateSweep && first)
            EndBusIsp(ctx, link);
        else if (!lateSweep)
            RefreshWhenDue(ctx, link, r.done);
        first = false;
        ctx.session.TargetAddress = static_cast<std::uint16_t>(a);
        if (lateSweep && !SwitchLateExpander(env, link)) return false;
        if (!ReadExpander(env, link, e, r)) return false;
    }
    return true;
}

}  // namespace

void ChooseExpanders(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    ExpanderRecords& x = ctx.expanders;
    LinkEnv link = env.Link();

    // Who answers while the firmware runs, and who after the switch into ISP
    // mode.
    s.TargetAddress = kAllExpanders;
    FindExpanders(env, "Expanders identification 1/2", x.EarlyScan, cmd::kEarlyPresenceQuery);
    if (s.StopRequested || !SwitchBusToIsp(env, link)) return;
    FindExpanders(env, "Expanders identification 2/2", x.ExpanderTable, cmd::kLoaderPresenceQuery);
    if (s.StopRequested) return;

    const std::vector<bool> onlyEarly = TakeInLateExpanders(x);
    Reading r;
    r.total = std::count_if(x.ExpanderTable.begin(), x.ExpanderTable.end(),
                            [](const ExpanderEntry& e) { return e.code != kNoExpander; });
    if (r.total == 0) {
        EndWithNoExpander(ctx);
        return;
    }

    // Types and versions: first the expanders in ISP mode, then the late ones.
    ctx.ui.ZKadd("Reading expander versions");
    for (const bool lateSweep : {false, true})
        if (!ReadSweep(env, link, onlyEarly, lateSweep, r)) return;
    ctx.ui.ZKprogress(100, 100, 1);

    // The lines and the user's choice.
    x.CLBexp = BuildExpanderLines(x.ExpanderTable, ctx.loader.LoadedNames);
    AskForChoice(env);
}

std::vector<bool> PresetMarks(const std::vector<ExpanderChoiceLine>& lines,
                              const ExpanderPreset& preset, std::vector<std::uint16_t>& missing) {
    std::vector<bool> marks;
    for (const ExpanderChoiceLine& l : lines) {
        const bool named = preset.all || std::find(preset.addresses.begin(), preset.addresses.end(),
                                                   l.address) != preset.addresses.end();
        marks.push_back(l.enabled ? named : l.checked);
    }
    for (const std::uint16_t a : preset.addresses) {
        const bool there = std::any_of(lines.begin(), lines.end(), [a](const auto& l) {
            return l.enabled && l.address == static_cast<int>(a);
        });
        if (!there && std::find(missing.begin(), missing.end(), a) == missing.end())
            missing.push_back(a);
    }
    return marks;
}

std::optional<std::vector<bool>> ChoiceFromPreset(const std::vector<ExpanderChoiceLine>& lines,
                                                  const ExpanderPreset& preset,
                                                  std::vector<std::uint16_t>& missing) {
    std::vector<bool> marks = PresetMarks(lines, preset, missing);
    bool anyEnabled = false, anyTicked = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        anyEnabled = anyEnabled || lines[i].enabled;
        anyTicked = anyTicked || (lines[i].enabled && marks[i]);
    }
    if (!missing.empty() || (anyEnabled && !anyTicked)) return std::nullopt;
    return marks;
}

void EnterExpanderTarget(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    ExpanderRecords& x = ctx.expanders;
    x.NoTargetLeft = false;
    OpenAt(env, kBusDivisor);
    if (s.ExpanderCursor >= kBusAddresses) {
        // The first pass of the session: find and choose. The next target is
        // looked for also after a Stop, so that the batch step can end a
        // batch with nothing chosen.
        ChooseExpanders(env);
        s.ExpanderCursor = 0;
    }
    while (s.ExpanderCursor < kBusAddresses && !CheckedAt(x, s.ExpanderCursor)) ++s.ExpanderCursor;
    if (s.ExpanderCursor < kBusAddresses) {
        s.TargetAddress = s.ExpanderCursor;
        return;
    }
    s.ExpanderCursor = kBusAddresses - 1;
    x.NoTargetLeft = true;
}

bool RecordExpanderResult(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (s.ExpanderCursor >= kBusAddresses) return false;  // no batch
    // A pass that served an expander (not the one that found none left).
    if (ctx.onExpanderPass && !ctx.expanders.NoTargetLeft) ctx.onExpanderPass(ctx);
    s.BytesWritten = 0;
    s.DeclinedQuestion = -1;
    s.ExpanderResults[s.ExpanderCursor] = static_cast<std::int32_t>(ctx.ExitCode);
    ++s.ExpanderCursor;
    if (s.ExpanderCursor < kBusAddresses) return true;
    ShowBatchSummary(ctx);
    return false;
}

void EndBatchOnLostPort(SessionEnv& env) {
    IspContext& ctx = env.ctx;
    SessionState& s = ctx.session;
    if (s.ExpanderCursor >= kBusAddresses) return;  // no batch
    // The address being served failed; those after it were never reached,
    // whatever an earlier batch left recorded for them.
    const auto code = ctx.ExitCode;
    std::fill(s.ExpanderResults.begin() + s.ExpanderCursor, s.ExpanderResults.end(),
              static_cast<std::int32_t>(kExitNotCompleted));
    s.ExpanderCursor = kBusAddresses;
    ShowBatchSummary(ctx);
    ctx.ExitCode = code;  // the lost port's own result stands
}

namespace {

void ShowBatchSummary(IspContext& ctx) {
    SessionState& s = ctx.session;
    std::string errors, successes;
    for (const ExpanderChoiceLine& line : ctx.expanders.CLBexp) {
        if (!line.checked || line.address < 0 || line.address >= kBusAddresses) continue;
        const auto a = static_cast<std::uint16_t>(line.address);
        const std::int32_t result = s.ExpanderResults[a] & 0xFF;
        const char* verdict = result == static_cast<std::int32_t>(kExitUpToDate) ? "the same"
                              : result == static_cast<std::int32_t>(kExitUpdated)
                                  ? "updated"
                                  : "error, not updated";
        const std::string text = AddressText(a) + ": " +
                                 TypeName(ctx.expanders.ExpanderTable[a].code) + " - " + verdict +
                                 "\r\n";
        (result == static_cast<std::int32_t>(kExitUpToDate) ||
                 result == static_cast<std::int32_t>(kExitUpdated)
             ? successes
             : errors) += text;
    }
    if (!errors.empty()) ctx.ui.Message(errors, MsgKind::Error, MsgButtons::Ok);
    if (!successes.empty()) ctx.ui.Message(successes, MsgKind::Information, MsgButtons::Ok);
    ctx.ExitCode = !errors.empty() || successes.empty() ? kExitNotCompleted
                                                        : kExitUpdated + 256u * s.RegionLetter;
}

}  // namespace

std::string ExpanderHeaderLine(const IspContext& ctx) {
    const std::uint16_t a = ctx.session.TargetAddress;
    const std::int16_t code = a < kBusAddresses ? ctx.expanders.ExpanderTable[a].code : kNoExpander;
    std::string line = AddressText(a) + ": " + TypeName(code);
    // At least Columns + 1 characters: the bold header fills the whole line.
    line.resize(
        std::max<std::size_t>(line.size(), static_cast<std::size_t>(LogModel::kMaxColumns) + 1),
        ' ');
    return line;
}

}  // namespace isp
