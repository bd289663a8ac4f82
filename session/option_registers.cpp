#include "session/option_registers.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/check_sums.h"
#include "common/confirm.h"
#include "common/layout_table.h"
#include "common/log_words.h"
#include "firmware/chip_registers.h"
#include "link/exchange.h"
#include "link/framing.h"
#include "session/step_io.h"

namespace isp {

namespace {

inline constexpr int kReadTries = 3;
inline constexpr std::uint32_t kReplyWaitMs = 1200;
// The two 8-bit groups read this mark in opposite ways: as the first reply byte it means
// unprotected in group L and protected in group S.
inline constexpr std::uint8_t kProtectionMark = 0xAA;

// For replies that carry no check bytes: Query has already compared the length, so any content
// passes and the caller judges the values.
bool AnyReply(const std::vector<std::uint8_t>&) {
    return true;
}

// The 8-bit chips end their answer with a two-byte check of the rest.
bool CheckedReply(const std::vector<std::uint8_t>& r) {
    // Needs at least two bytes, or the subtraction would wrap. Query tests the size before it
    // calls `good`, so a short reply does not get here.
    const std::span<const std::uint8_t> body(r.data(), r.size() - 2);
    const CheckPair c = TwoByteCheck(body, chip::kOptionCheckSeed);
    return r[r.size() - 2] == c.c1 && r.back() == c.c2;
}

// Sends `query` and collects `count` reply bytes within one
// countdown, up to three times, until `good` takes the reply. Nothing on
// Stop or when no good reply came in time.
std::optional<std::vector<std::uint8_t>> Query(LinkEnv& link, std::uint8_t query, std::size_t count,
                                               bool (*good)(const std::vector<std::uint8_t>&)) {
    // The query is sent again on each try, so a short or rejected reply is dropped whole and never
    // joined to the next one. Stop is tested before the reply is judged, so even a good reply is
    // discarded once the user has stopped.
    for (int t = 0; t < kReadTries; ++t) {
        FrameBytes(link, {query});
        auto r = ReadBytes(link, count, kReplyWaitMs);
        if (link.s.StopRequested) return std::nullopt;
        if (r.size() == count && good(r)) return r;
    }
    return std::nullopt;
}

// Filled by aggregate initialisation in OptionRegisters, so the order of the first four members
// must match the initialiser there.
struct Step {
    SessionEnv& env;
    LinkEnv link;
    bool allowed;
    const LayoutInfo& layout;
    bool error = false;

    Ui& ui() { return env.ctx.ui; }
    SessionState& s() { return env.ctx.session; }

    // Returns kOptionsOk even after an error, so that programming goes on. `error` merely keeps
    // the OK word from following the ERROR already shown.
    std::uint8_t Ok() {
        if (!error) StatusOk(ui());
        return kOptionsOk;
    }
    void Protected(std::string_view next) {
        StatusWord(ui(), "protected");
        ui().ZKadd(std::string(next));
    }

    std::uint8_t Stm8(OptionGroup group);
    std::uint8_t W1();
    std::uint8_t W2();
    std::uint8_t W3();
};

// Groups L and S: the 8-bit chips. The image's option bytes follow its tag.
std::uint8_t Step::Stm8(OptionGroup group) {
    // Unlocking happens only when changes are allowed, data area first and program area second; a
    // refusal of either ends the step before anything is read.
    const bool groupL = group == OptionGroup::L;
    if (allowed) {
        if (!CommandBytes(link, groupL ? chip::kUnlockDataL : chip::kUnlockDataS) ||
            !CommandBytes(link, groupL ? chip::kUnlockProgramL : chip::kUnlockProgramS))
            return kOptionsFailed;
    }
    const auto& image = env.ctx.loader.FirmwareImage;
    const std::size_t at = layout.tagOffset + kTagLength;
    std::array<std::uint8_t, kOptionBytes> wanted{};
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), kOptionBytes, wanted.begin());
    const std::size_t replyLength = groupL ? 10 : 17;
    // Group S compares just this many pairs, while the write below still sends all the wanted
    // bytes. Group L compares every wanted byte.
    const std::size_t pairs = ComparedOptionPairs(layout.payloadLength);

    // These two flags bound the loop. Protection is switched on at most once and the bytes are
    // written at most once. A full run reads "off", sends '4', reads a mismatch, writes, and reads
    // a third time to confirm.
    bool switchedOn = false, written = false;
    for (;;) {
        const auto reply = Query(link, '5', replyLength, CheckedReply);
        if (!reply) return kOptionsFailed;
        const std::vector<std::uint8_t>& r = *reply;

        const bool off = groupL ? r[0] == kProtectionMark : r[0] != kProtectionMark;
        if (off) {
            if (!allowed) return kOptionsFailed;
            // A chip that stays unprotected after being told once is not
            // programmed.
            if (switchedOn) {
                StatusError(ui());
                return kOptionsFailed;
            }
            if (!CommandBytes(link, groupL ? std::vector<std::uint8_t>{'4'}
                                           : std::vector<std::uint8_t>{'4', kProtectionMark}))
                return kOptionsFailed;
            switchedOn = true;
            Protected("");
            continue;
        }

        bool same = true;
        if (groupL) {
            same = std::equal(wanted.begin(), wanted.end(), r.begin() + 1);
        } else {
            for (std::size_t i = 0; i < pairs; ++i) {
                // Group S answers with the mark and then option and complement in turn, so for i =
                // 2 the pair is r[5] and r[6]. Both halves must fit. The cast cuts the int result
                // of ~ back to eight bits; without it the comparison would never be equal.
                const std::uint8_t option = r[1 + 2 * i], complement = r[2 + 2 * i];
                if (option != wanted[i] || complement != static_cast<std::uint8_t>(~wanted[i]))
                    same = false;
            }
        }
        if (same) return Ok();
        if (!allowed) return kOptionsFailed;
        // Option bytes of a chip that was already protected, or that did not
        // take the bytes just written, stay as they are.
        if (!switchedOn || written) {
            StatusError(ui());
            error = true;
            return Ok();
        }
        // Kept from before the write, because the restart decision below compares the chip's old
        // first byte with the wanted one.
        const std::uint8_t deviceFirst = r[1];
        std::vector<std::uint8_t> msg{'3'};
        for (const std::uint8_t b : wanted) {
            msg.push_back(b);
            // In group S each byte is followed by its complement, for example 0x1C by 0xE3.
            if (!groupL) msg.push_back(static_cast<std::uint8_t>(~b));
        }
        if (!CommandBytes(link, msg)) return kOptionsFailed;
        written = true;
        StatusWord(ui(), "written");
        ui().ZKadd("");
        // A lowered first byte needs a fresh pass: old 0xAA against wanted 0x00 returns
        // kOptionsRestartT. If it is equal or rises, the loop reads the chip again to check the
        // write.
        if (deviceFirst > wanted[0]) {
            Confirm(ui(), s(), "Programming must restart in order to unprotect device.",
                    ConfirmKind::Information, ConfirmCounter::Unprotect);
            return kOptionsRestartT;
        }
    }
}

// W1: the 32-bit chips with three option bytes.
std::uint8_t Step::W1() {
    const bool older = s().IspVersion < "200";
    const auto expected = ExpectedW1(layout.payloadLength);
    const auto reply = Query(link, older ? 0xB1 : 0xA0, older ? 2 : 3, AnyReply);
    if (!reply) return kOptionsFailed;
    // The older command returns two bytes, so 0xF8 is put in the middle to give both versions the
    // same three-byte shape. That filler also keeps command 0xA2 from being sent to an older chip.
    const std::array<std::uint8_t, 3> got =
        older ? std::array<std::uint8_t, 3>{(*reply)[0], 0xF8, (*reply)[1]}
              : std::array<std::uint8_t, 3>{(*reply)[0], (*reply)[1], (*reply)[2]};
    if (got == expected) return Ok();
    if (!allowed) return kOptionsFailed;
    // The flag is kept in the session, so a later attempt does not repeat keys that were already
    // accepted. It is set only after both went through.
    if (!s().FlashKeysSent) {
        if (!CommandBytes(link, chip::kFlashKey1) || !CommandBytes(link, chip::kFlashKey2))
            return kOptionsFailed;
        s().FlashKeysSent = true;
    }
    // Each register has its own command, and one that already holds its value is left out. A reply
    // of 0x01, 0xF8 and a wrong third byte leads to 0xB3 or 0xA3 alone.
    if (got[0] != 0x01 && !CommandBytes(link, {static_cast<std::uint8_t>(older ? 0xB2 : 0xA1)}))
        return kOptionsFailed;
    if (got[1] != 0xF8 && !CommandBytes(link, {0xA2})) return kOptionsFailed;
    if (got[2] != expected[2] &&
        !CommandBytes(link, {static_cast<std::uint8_t>(older ? 0xB3 : 0xA3)}))
        return kOptionsFailed;
    Protected("");
    return Ok();
}

// W2: a change makes the chip restart into its boot loader.
std::uint8_t Step::W2() {
    const auto reply = Query(link, 0xB0, kExpectedW2.size(), AnyReply);
    if (!reply) return kOptionsFailed;
    if (std::equal(kExpectedW2.begin(), kExpectedW2.end(), reply->begin())) return Ok();
    if (!allowed) return kOptionsFailed;
    // Returns straight after this frame without reading the registers back, since the chip
    // restarts. RestartMode and kOptionsRestartE send the caller back to entry.
    SendFrame(link, chip::kW2Write);
    Protected("Restarting");
    s().RestartMode = true;
    return kOptionsRestartE;
}

// W3: protection reported as '+'.
std::uint8_t Step::W3() {
    // Runs at most twice: the first answer other than '+' sends the protect command, and the
    // second ends the step.
    for (bool keysSent = false;;) {
        const auto reply = Query(link, 0xA4, 1, AnyReply);
        if (!reply) return kOptionsFailed;
        if ((*reply)[0] == '+') return Ok();
        if (!allowed) return kOptionsFailed;
        // A chip that does not report protection after the keys once is
        // not programmed.
        if (keysSent) {
            StatusError(ui());
            return kOptionsFailed;
        }
        if (!CommandBytes(link, chip::kW3Protect)) return kOptionsFailed;
        keysSent = true;
        Protected("");
        ui().ZKadd("Option registers");
    }
}

}  // namespace

std::uint8_t OptionRegisters(SessionEnv& env, bool allowed) {
    const LayoutInfo* layout = env.ctx.loader.ImageLayout;
    // With no image loaded, or a layout without option registers, the step leaves before anything
    // is logged or sent.
    if (layout == nullptr) return kOptionsNone;
    const OptionGroup group = OptionGroupOf(layout->payloadLength);
    if (group == OptionGroup::None) return kOptionsNone;
    env.ctx.ui.ZKadd("Option registers");
    Step step{env, env.Link(), allowed, *layout};
    switch (group) {
        case OptionGroup::L:
        case OptionGroup::S:
            return step.Stm8(group);
        case OptionGroup::W1:
            return step.W1();
        case OptionGroup::W2:
            return step.W2();
        case OptionGroup::W3:
            return step.W3();
        case OptionGroup::None:
            break;
    }
    return kOptionsNone;
}

}  // namespace isp
