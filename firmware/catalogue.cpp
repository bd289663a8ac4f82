#include "firmware/catalogue.h"

#include <algorithm>
#include <initializer_list>

namespace isp {

namespace {

// The rows of the device table that are devices (every code but the entry
// code), in the same ascending order.
constexpr std::array<CatalogueRow, kCatalogueRows> CatalogueRows() {
    std::array<CatalogueRow, kCatalogueRows> out{};
    std::size_t n = 0;
    for (const DeviceRow& r : kDeviceRows)
        if (r.code != kEntryOnlyCode) out[n++] = {r.code, r.name};
    return out;
}
constexpr std::array<CatalogueRow, kCatalogueRows> kRows = CatalogueRows();
static_assert(kDeviceRowCount == kCatalogueRows + 1, "every device row but the entry code's");

// Compares neighbours, and >= refuses equal codes too, so passing means both sorted and unique. It
// is constexpr so that the assertion below can run it while compiling.
constexpr bool Ascending() {
    for (std::size_t i = 1; i < kRows.size(); ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    return true;
}
// Find's binary search needs sorted rows, so a misplaced one must stop the build. A new code 145,
// for example, has to stand between 144 and 146, not after 262.
static_assert(Ascending(), "catalogue rows in ascending code order, one per code");

// lower_bound gives the first row whose code is not below the one asked for, which may be a
// different code, hence the comparison. For 38 it stops at 40 and the result is null; for 300 it
// reaches end(), which is tested first because it must not be dereferenced. A found row lies in
// the constant table, so the pointer stays valid while the program runs.
const CatalogueRow* Find(std::uint16_t code) {
    const auto it =
        std::lower_bound(kRows.begin(), kRows.end(), code,
                         [](const CatalogueRow& r, std::uint16_t c) { return r.code < c; });
    return it != kRows.end() && it->code == code ? &*it : nullptr;
}

}  // namespace

const std::array<CatalogueRow, kCatalogueRows>& Catalogue() {
    return kRows;
}

// The two lists carry separate notes, and either may be empty: 86 has none for the choice list,
// where its name already shows the processor, and 93 has none for the program list. A note starts
// with a blank because it is appended straight to the name.
ProcessorNoteRow ProcessorNote(std::uint16_t code) {
    // code, note in the Choose device list, note in the program list
    static constexpr std::array<ProcessorNoteRow, 11> kNotes{{
        {19, " (W78E058B)", " (W78E058B)"},
        {36, " (W78E365)", " (W78E365)"},
        {56, " (W78E365)", " (W78E365)"},
        {57, " (W78E365)", " (W78E365)"},
        {58, " (W78E365)", " (W78E365)"},
        {61, " (W78E365)", " (W78E365)"},
        {67, " (STM8S105/205/207)", " (STM8S105)"},
        {86, "", " (W78E365)"},
        {89, " (STM8S103)", " (STM8S103)"},
        {93, " (STM8S105)", ""},
        {104, " (Nuvoton W78E058)", " (Nuvoton W78E058)"},
    }};
    for (const ProcessorNoteRow& n : kNotes)
        if (n.code == code) return n;
    // A code without a row here, in the catalogue or not, gets empty notes, so the result can be
    // appended without a test.
    return {code, "", ""};
}

std::string DeviceDisplayName(std::uint16_t& code) {
    const CatalogueRow* row = Find(code);
    if (row == nullptr) {
        code = 0;
        return "???";
    }
    return std::string(row->name);
}

std::vector<ChoiceLine> ChooseDeviceList() {
    std::vector<ChoiceLine> out;
    out.reserve(kChoiceEntries);
    for (const CatalogueRow& r : kRows) {
        if (HasDeviceFlag(r.code, DeviceFlag::NotOffered)) continue;
        out.push_back(
            {std::string(r.name) + std::string(ProcessorNote(r.code).choiceList), r.code});
    }
    return out;
}

// Each flag must equal the answer to "is this the radio code", so one pass catches both a missing
// radio flag and an extra one beside it. With nothing loaded the radio slot differs and the result
// is false.
bool Only199ExpanderLoaded(const ExpanderFlags& loaded) {
    for (std::uint16_t c = kFirstExpander; c <= kLastExpander; ++c)
        if (loaded[c - kFirstExpander] != (c == kRadioExpander)) return false;
    return true;
}

// Skips the radio flag instead of requiring it to be clear: radio plus another expander gives
// true, radio alone false. This is never true together with Only199ExpanderLoaded, and both are
// false when nothing is loaded.
bool ExpanderSetLoaded(const ExpanderFlags& loaded) {
    for (std::uint16_t c = kFirstExpander; c <= kLastExpander; ++c)
        if (c != kRadioExpander && loaded[c - kFirstExpander]) return true;
    return false;
}

// The whole && chain is the condition of the ?:, so all three parts must hold before the code is
// swapped. With RS-485 checked, or another expander loaded as well, the radio code comes back
// unchanged, as does any other code.
std::uint16_t EntryCode(std::uint16_t code, bool only199Loaded, bool rs485Checked) {
    return code == kRadioExpander && only199Loaded && !rs485Checked ? kDirectRadioExpander : code;
}

// The entry code matters for the radio expander alone: the answer is yes when EntryCode left the
// code as it was, and no for the direct form. Other codes are judged by the set.
bool RestartsByDefault(std::uint16_t code, std::uint16_t entryCode) {
    // Returns before the set is consulted, so listing the radio code in kRestartsByDefault would
    // change nothing.
    if (code == kRadioExpander) return entryCode == kRadioExpander;
    return InSet(code, sets::kRestartsByDefault);
}

}  // namespace isp
