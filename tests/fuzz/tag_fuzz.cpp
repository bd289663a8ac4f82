// The version-tag parser, the language search and the fingerprint fallback on
// arbitrary bytes. Bytes 0-63 are the tag (missing bytes are 0), 64-127 a
// second tag, the last 128 bytes the fingerprint window.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "firmware/version_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace isp;
    const std::span<const std::uint8_t> in(data, size);
    std::array<std::uint8_t, 64> tag{};
    std::copy_n(in.begin(), std::min<std::size_t>(64, in.size()), tag.begin());

    const ParsedTag p = ParseVersionTag(tag);
    const TagKind kind = KindOf(p.record);
    if (kind != TagKind::Tagged && kind != TagKind::Unknown) std::abort();
    if (kind == TagKind::Unknown &&
        (p.deviceType != 0 || p.language != kLanguageUnknown || RecordText(p.record) != "unknown"))
        std::abort();
    if (kind == TagKind::Tagged) {
        // Formats 1 and 2 carry 4 and 15 characters; the others 48 or 52.
        const std::size_t n = RecordText(p.record).size();
        if (n != 4 && n != 15 && n != 48 && n != 52) std::abort();
        if (tag[0] >= 3 && p.record.byte1(1) != (p.deviceType & 0xFF)) std::abort();
    }

    LanguageIndex lang = kLanguageUnknown;
    LanguageFromText(p.record, lang);
    if (lang != kLanguageUnknown && lang >= kLanguageNames.size()) std::abort();

    const std::span<const std::uint8_t> second =
        in.size() >= 128 ? in.subspan(64, 64) : std::span<const std::uint8_t>();
    const std::uint16_t fp = Fingerprint(in.last(std::min<std::size_t>(128, in.size())));
    const FingerprintResult r = LookupFingerprint(second, fp, 5);
    if (second.empty() && r.deviceType != 5) std::abort();
    if (KindOf(r.record) == TagKind::Fingerprint && RecordText(r.record).size() != 10) std::abort();
    return 0;
}
