// Test bench for the session steps: the whole context on an in-memory serial
// line with fake time, a scripted user, and a small boot loader that decodes
// loader frames, keeps a flash image and answers the identification and
// programming commands in fake time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/check_sums.h"
#include "common/layout_table.h"
#include "firmware/version_tag.h"
#include "link/framing.h"
#include "session/block_address.h"
#include "session/session_env.h"
#include "tests/session/context_rig.h"
#include "tests/support/frame_decoder.h"

namespace isp::test {

// Keeps the position of each progress report for the test and still passes the call on, so the
// scripted user's own handling goes on.
struct RigUi : ScriptedUi {
    void ZKprogress(std::int64_t position, std::int64_t total, int minStep) override {
        progress.push_back(position);
        ScriptedUi::ZKprogress(position, total, minStep);
    }
    std::vector<std::int64_t> progress;
};

// The result of BuildVersionTag is dereferenced without a check, so the arguments must make a tag
// it accepts.
inline std::array<std::uint8_t, 64> Tag(std::string version, LanguageIndex language = 1,
                                        int format = 5, std::uint16_t type = 0) {
    TagFields f;
    f.format = format;
    f.deviceType = type;
    f.version = std::move(version);
    f.date = "2020-01-01";
    f.text = "ENGLISH keypad";
    // Keeps the text in step with the language number: 0 gets the POLISH text, other values keep
    // the ENGLISH one.
    if (language == 0) f.text = "POLISH keypad";
    f.language = language;
    return *BuildVersionTag(f);
}

// An image of `layout` with varied content, block `blankBlock` all 0xFF,
// its check table filled with CRC-32 of each block, and `tag` in place.
inline void MakeImage(LoaderState& ld, SessionState& s, std::uint32_t layout,
                      const std::array<std::uint8_t, 64>& tag, std::uint16_t code,
                      std::int64_t blankBlock = -1) {
    // `layout` has to be a length ClassifyLength knows, because the pointer is used directly from
    // here on.
    const LayoutInfo* l = ClassifyLength(layout);
    ld.ImageLayout = l;
    auto& img = ld.FirmwareImage;
    // Whatever lies past the write blocks stays 0xFF, like erased memory.
    std::fill(img.begin(), img.end(), 0xFF);
    // With i * 7 alone the bytes would repeat every 256 offsets. The i / 128 term shifts the
    // pattern: offset 0 gives 0, offset 256 gives 1792 + 2 = 1794, which is 2 in the low byte.
    for (std::uint32_t i = 0; i < l->writeBlocks * kBlockLength; ++i)
        img[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0xFF);
    // Blanking comes before the check table is computed, so the blank block's entry matches its
    // 0xFF content. A negative number means no blank block.
    if (blankBlock >= 0)
        std::fill_n(img.begin() + blankBlock * kBlockLength, kBlockLength, std::uint8_t{0xFF});
    for (std::uint32_t b = 0; b < l->checkEntries; ++b) {
        const std::uint32_t c =
            Crc32(std::span<const std::uint8_t>(img.data() + b * kBlockLength, kBlockLength));
        // Entries are stored low byte first: a CRC of 0x11223344 becomes 44 33 22 11.
        for (std::uint32_t k = 0; k < 4; ++k)
            img[l->checkTable + 4 * b + k] = static_cast<std::uint8_t>(c >> (8 * k));
    }
    std::copy(tag.begin(), tag.end(), img.begin() + l->tagOffset);
    // The file's fields are read back from the tag itself, so they agree with what the image
    // carries. The device code comes from the `code` argument, not from the tag's device type.
    const ParsedTag p = ParseVersionTag(VersionTag(tag));
    ld.FileVersion = p.record;
    ld.FileDeviceCode = p.deviceType;
    ld.FileLanguage = p.language;
    s.DeviceCode = code;
}

// The boot loader's 'W' answer to "Y": version "d.dd" and a one-byte code.
inline std::vector<std::uint8_t> VersionW(std::string_view v, std::uint8_t code) {
    // `v` needs at least four characters. Its second one is ignored and a '.' sent in its place.
    std::vector<std::uint8_t> r{'W',
                                static_cast<std::uint8_t>(v[0]),
                                '.',
                                static_cast<std::uint8_t>(v[2]),
                                static_cast<std::uint8_t>(v[3]),
                                code,
                                0};
    std::uint8_t sum = 0;
    // Adds up the bytes before the last one, modulo 256. For "1.05" and code 0 that is 87 + 49 +
    // 46 + 48 + 53 + 0 = 283, so the check byte is 27.
    for (std::size_t i = 0; i + 1 < r.size(); ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
    r.back() = sum;
    return r;
}

// Rig holds a Loader by value and Loader refers back to its Rig, so the Loader functions that use
// the rig are defined after both classes.
class Rig;

// A boot loader on the line.
class Loader {
  public:
    explicit Loader(Rig& rig);

    std::vector<std::uint8_t> versionReply;                // answer to "Y"
    std::deque<std::vector<std::uint8_t>> versionReplies;  // answered first, one per "Y"
    std::array<std::uint8_t, 64> tag{};                    // answer to "W"
    std::vector<std::uint8_t> flash;                       // program memory (image offsets)
    std::vector<std::uint8_t> optionReply{5, 0xAE, 0x82};  // answer to "5"
    std::deque<std::string> blankAnswers;                  // one per 0x95; default "+"
    // Runs after the block number is recorded and before the data reaches `flash`, so changes made
    // here are what later queries see.
    std::function<void(std::uint32_t block, std::vector<std::uint8_t>& data)> onWrite;
    std::function<bool(std::uint32_t block)> garble;  // answer this query wrongly shaped
    bool badTagCheck = false;                         // answer "W" with a wrong check byte
    // Answers a message before the built-in answers; nothing = not handled.
    std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& msg)>
        custom;
    std::vector<std::vector<std::uint8_t>> frames;  // every decoded message
    // An address that matches no block is recorded as 0xFFFFFFFF.
    std::vector<std::uint32_t> queried, written;    // blocks by 'L'/'C' and by write
    int KeyResets() const { return decoder_.keyResets; }

    void Feed(std::uint8_t b);

  private:
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& msg);
    std::uint32_t BlockOf(std::span<const std::uint8_t> addr) const;

    Rig& rig_;
    FrameDecoder decoder_;
};

class Rig : public ContextRig<RigUi> {
  public:
    Rig() { Init(); }
    // A rig whose context takes over the big records of an earlier one.
    Rig(LoaderState&& loader, ExpanderRecords&& expanders)
        : ContextRig(std::move(loader), std::move(expanders)) {
        Init();
    }
    // The tick of the next scripted delivery; none: never.
    std::uint32_t NextDue() const {
        // The queue is sorted by tick, so its front entry is the next one due.
        return due_.empty() ? std::numeric_limits<std::uint32_t>::max() : due_.front().first;
    }
    void DeliverAt(std::uint32_t delayMs, std::vector<std::uint8_t> bytes) {
        const std::uint32_t at = clock.TickMs() + delayMs;
        // Goes past entries with the same tick, so answers due together keep the order they were
        // queued in. With entries at 1002 and 1010, a new one for 1002 lands between them.
        auto pos = due_.begin();
        while (pos != due_.end() && pos->first <= at) ++pos;
        due_.insert(pos, {at, std::move(bytes)});
    }
    // The device as configured: same firmware as the file (flash = image).
    void Setup(std::uint32_t layout, std::uint16_t code,
               const std::array<std::uint8_t, 64>& fileTag, std::int64_t blankBlock = -1) {
        MakeImage(ctx.loader, ctx.session, layout, fileTag, code, blankBlock);
        ctx.link.ImageLayout = layout;
        // The flash is a copy of the image, so a test can change either side to make blocks
        // differ.
        dev.flash.assign(ctx.loader.FirmwareImage.begin(), ctx.loader.FirmwareImage.end());
        dev.tag = fileTag;
        dev.versionReply = {'W', '1', '.', '0', '5', 0x00, 0};
        // The last byte was a placeholder until here; Sum leaves it out, so its old value has no
        // effect.
        dev.versionReply[6] = Sum(dev.versionReply);
    }
    static std::uint8_t Sum(const std::vector<std::uint8_t>& v) {
        std::uint8_t s = 0;
        for (std::size_t i = 0; i + 1 < v.size(); ++i) s = static_cast<std::uint8_t>(s + v[i]);
        return s;
    }

    SessionEnv env{ctx, {}};
    // Built after the base class, whose serial line the Loader constructor hooks into.
    Loader dev{*this};

  private:
    // Called from the constructor bodies, when `dev` and `due_` already exist. The clock hook
    // keeps `this`, so a rig has to stay at its address.
    void Init() {
        line.ports = {"COM1"};
        rs.SetSelected("COM1");
        rs.RSinit(1, 'N');
        StartAt(1000);
        ctx.ExitCode = kExitNoIspMode;
        clock.OnTick([this](std::uint32_t now) {
            // One clock step may pass several due ticks, so this delivers until the front entry
            // lies in the future.
            while (!due_.empty() && due_.front().first <= now) {
                line.Deliver(due_.front().second);
                due_.pop_front();
            }
        });
    }

    std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> due_;
};

inline Loader::Loader(Rig& rig) : rig_(rig) {
    // Bytes are fed singly, so the decoder sees the same stream however the session splits its
    // writes.
    rig.line.onWrite = [this](std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) Feed(b);
    };
}

inline void Loader::Feed(std::uint8_t b) {
    // Gives nothing until a frame is complete. A frame with a wrong check is answered '-' and
    // neither recorded nor passed to Answer.
    const auto d = decoder_.Feed(b);
    if (!d) return;
    if (!d->checkOk) {
        rig_.DeliverAt(2, {'-'});
        return;
    }
    frames.push_back(d->msg);
    auto reply = Answer(d->msg);
    // Answers are queued 2 ms ahead instead of being delivered inside the write call. An empty
    // answer means silence, so `custom` can mute the loader by returning an empty vector.
    if (!reply.empty()) rig_.DeliverAt(2, std::move(reply));
}

// Finds the block by building each block's address and comparing, length included, so the bench
// needs no address decoding of its own.
inline std::uint32_t Loader::BlockOf(std::span<const std::uint8_t> addr) const {
    const LayoutInfo& l = *rig_.ctx.loader.ImageLayout;
    for (std::uint32_t b = 0; b < l.writeBlocks; ++b) {
        const auto a = BlockAddress(l, b);
        if (std::equal(addr.begin(), addr.end(), a.view().begin(), a.view().end())) return b;
    }
    return 0xFFFFFFFF;
}

inline std::vector<std::uint8_t> Loader::Answer(const std::vector<std::uint8_t>& msg) {
    // Needs an image layout, so Setup or MakeImage has to run before the first frame arrives.
    const LayoutInfo& l = *rig_.ctx.loader.ImageLayout;
    const std::size_t addrLen = BlockAddress(l, 0).size;
    const std::uint8_t m = msg[0];
    if (custom)
        if (auto r = custom(msg)) return std::move(*r);
    if (m == 'Y' && msg.size() == 1) {
        if (versionReplies.empty()) return versionReply;
        auto r = versionReplies.front();
        versionReplies.pop_front();
        return r;
    }
    if (m == 'W' && msg.size() == 1) {
        std::vector<std::uint8_t> r(tag.begin(), tag.end());
        // The check byte is 13 plus the tag bytes, modulo 256: bytes adding up to 250 give 7. With
        // badTagCheck it is one too high.
        std::uint8_t sum = 13;
        for (auto b : tag) sum = static_cast<std::uint8_t>(sum + b);
        r.push_back(badTagCheck ? static_cast<std::uint8_t>(sum + 1) : sum);
        return r;
    }
    if ((m == 'L' || m == 'C') && msg.size() == 1 + addrLen) {
        const std::uint32_t b = BlockOf(std::span<const std::uint8_t>(msg).subspan(1));
        queried.push_back(b);
        if (b == 0xFFFFFFFF) return {'?'};
        std::vector<std::uint8_t> r(4);
        if (CheckFormOf(l, b) == CheckForm::Table) {
            // Computed from the flash as it is now, so an erase or write shows in the next query.
            // The reply goes high byte first, the reverse of the image's table: 0x11223344 is sent
            // as 11 22 33 44.
            const std::uint32_t c =
                Crc32(std::span<const std::uint8_t>(flash.data() + b * kBlockLength, kBlockLength));
            r = {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                 static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
        } else {
            const auto e = ExpectedCheck(flash, l, b);
            r.assign(e->begin(), e->end());
        }
        // Flipping the lowest bit makes the third byte differ from the first whatever the check
        // was: a first byte of 0x11 puts 0x10 in third place.
        if (garble && garble(b)) r[2] = static_cast<std::uint8_t>(r[0] ^ 0x01);
        return r;
    }
    if (m == '5' && msg.size() == 1) return optionReply;
    if ((m == 'k' || m == 0x8B) && msg.size() == 1) {
        // Erases the write blocks; flash bytes beyond them keep their content.
        std::fill_n(flash.begin(), l.writeBlocks * kBlockLength, std::uint8_t{0xFF});
        return {'+'};
    }
    if (m == 0x95 && msg.size() == 1) {
        std::string a = "+";
        if (!blankAnswers.empty()) {
            a = blankAnswers.front();
            blankAnswers.pop_front();
        }
        return {a.begin(), a.end()};
    }
    if ((m == '#' || m == 0x83) && msg.size() == 1 + addrLen + kBlockLength) {
        const std::uint32_t b = BlockOf(std::span<const std::uint8_t>(msg).subspan(1, addrLen));
        written.push_back(b);
        std::vector<std::uint8_t> data(msg.begin() + 1 + static_cast<std::ptrdiff_t>(addrLen),
                                       msg.end());
        if (onWrite) onWrite(b, data);
        // A write to an unknown address is recorded and acknowledged but changes no flash.
        if (b < l.writeBlocks)
            std::copy(data.begin(), data.end(), flash.begin() + b * kBlockLength);
        return {'+'};
    }
    // Other messages are acknowledged too, among them a known command with an unexpected length,
    // such as 'Y' followed by more bytes.
    return {'+'};
}

}  // namespace isp::test
