#include "firmware/catalogue.h"

#include <algorithm>
#include <initializer_list>

namespace isp {

namespace {

// code, display name. Codes that share a name are one model with another
// processor or board.
constexpr std::array<CatalogueRow, kCatalogueRows> kRows{{
    {1, "Keypad KP-110"},
    {2, "Control panel CP-10"},
    {3, "Card CD-10"},
    {4, "Panel main board MB-1 versions 1-3"},
    {5, "Tester TS-10"},
    {6, "Synopsis board SB-10"},
    {7, "Keypad KP-120"},
    {8, "Controller CT-10"},
    {9, "Keypad KP-130"},
    {10, "Splitter SP-10"},
    {11, "Module M-10"},
    {12, "GSM module M-20 GM47"},
    {13, "Tester TS-20"},
    {14, "Card CD-20"},
    {15, "Card CD-30"},
    {16, "Card CD-40"},
    {17, "Tester TS-30"},
    {18, "Tester TS-40"},
    {19, "Keypad KP-140"},
    {20, "Card CD-50"},
    {21, "Keypad KP-150"},
    {22, "Keypad KP-160"},
    {23, "Keypad KP-170"},
    {24, "Module M-30 (W78E58)"},
    {25, "GSM module M-40 GM47"},
    {26, "Module M-50"},
    {27, "GSM module M-60 SIM300/SIM900"},
    {28, "GSM module M-70 Enabler-II G"},
    {29, "GSM module M-80 LEON-G100"},
    {30, "GSM module M-90 LEON-G100"},
    {31, "Tester TS-50"},
    {32, "Tester TS-60"},
    {33, "GSM module M-100 SIM300/SIM900"},
    {34, "GSM module M-110 Enabler-II G"},
    {35, "Keypad KP-180"},
    {36, "GSM module M-40 GM47"},
    {37, "GSM module M-120 LEON-G100"},
    {40, "GSM module M-130 SIM300/SIM900"},
    {41, "GSM module M-140 Enabler-II G"},
    {42, "GSM module M-150 LEON"},
    {43, "Module M-160"},
    {44, "Panel main board MB-4 version 4"},
    {45, "Panel main board MB-5 version 5"},
    {46, "Oscilloscope OS-10"},
    {47, "Tester TS-70"},
    {48, "Tester TS-80"},
    {49, "Power supply monitor PSM-1"},
    {50, "Module M-170"},
    {51, "Control panel CP-20"},
    {52, "Keypad KP-190"},
    {53, "Control panel CP-30"},
    {54, "Control panel CP-40"},
    {55, "Control panel CP-50"},
    {56, "Keypad KP-140"},
    {57, "Synopsis board SB-10"},
    {58, "Keypad KP-110"},
    {59, "Card CD-20"},
    {60, "Card CD-30"},
    {61, "GSM module M-60 SIM300/SIM900"},
    {62, "Module M-180"},
    {63, "Module M-190"},
    {64, "Monitoring station MS-10"},
    {65, "Dialer DL-10"},
    {66, "Terminal TR-10"},
    {67, "Module M-200"},
    {68, "Smoke detector SD-20"},
    {69, "Motion detector PIR-30"},
    {70, "Glass-break detector GB-40"},
    {71, "Flood detector FD-50"},
    {72, "Control panel CP-60"},
    {73, "Control panel CP-70"},
    {74, "Control panel CP-80"},
    {75, "Control panel CP-90"},
    {76, "Module M-210"},
    {77, "Module M-220"},
    {78, "Control panel CP-100"},
    {79, "Repeater RP-10"},
    {80, "Module M-230"},
    {81, "Keypad KP-200"},
    {82, "Keypad KP-210"},
    {83, "Module M-240"},
    {84, "Tester TS-90"},
    {85, "Siren SR-10"},
    {86, "Module M-250 (W78E365)"},
    {87, "Module M-260 board version 1.1"},
    {88, "Controller CT-20"},
    {89, "Module M-200"},
    {90, "Keypad KP-220"},
    {91, "Module M-270"},
    {92, "Relay output board RO-8"},
    {93, "Keypad KP-150"},
    {94, "Module M-280"},
    {95, "Control panel CP-110"},
    {96, "Module M-290"},
    {97, "Access reader AR-10"},
    {98, "Module M-300"},
    {99, "Module M-310"},
    {100, "Module M-320"},
    {101, "Module M-330"},
    {102, "Module M-340"},
    {103, "Keypad KP-230"},
    {104, "Keypad KP-140"},
    {105, "Module M-350"},
    {109, "Lock LK-10"},
    {110, "Panel main board MB-6 version 4"},
    {111, "Module M-360"},
    {112, "Keypad KP-240"},
    {113, "Module M-370"},
    {114, "Module M-380"},
    {115, "Module M-390"},
    {116, "Module M-400"},
    {117, "Module M-410"},
    {118, "Keypad KP-250"},
    {119, "Module M-420 (remote upgradeable)"},
    {120, "Module M-430 (remote upgradeable)"},
    {121, "GSM module M-440 LEON (remote upgradeable)"},
    {122, "Control panel CP-120 (remote upgradeable)"},
    {123, "Module M-450"},
    {124, "Module M-460 (remote upgradeable)"},
    {125, "Module M-470 (remote upgradeable)"},
    {126, "Module M-480"},
    {127, "Keypad KP-260 (Cypress)"},
    {128, "Module M-490"},
    {129, "Module M-500"},
    {130, "Module M-510"},
    {131, "USB gateway UG-2"},
    {132, "Keypad KP-270"},
    {133, "Module M-520"},
    {134, "Keypad KP-280"},
    {135, "Module M-530"},
    {136, "Control panel CP-130 QUECTEL"},
    {137, "Control panel CP-140"},
    {138, "Module M-400"},
    {139, "Module M-500"},
    {140, "Module M-540"},
    {141, "Module M-550 board version 1.1 (HID)"},
    {142, "Module M-560 (HID)"},
    {143, "Keypad KP-290"},
    {144, "Wireless hub WH-5"},
    {146, "Control panel CP-150"},
    {147, "Control panel CP-160"},
    {148, "Control panel CP-170"},
    {149, "Keypad KP-300"},
    {150, "GSM module M-570 SARA (remote upgradeable)"},
    {151, "Keypad KP-310"},
    {152, "Control panel CP-180"},
    {193, "EX-Z8 zone extension (STM32F100)"},
    {194, "EX-Z16 zone extension (STM32F100)"},
    {195, "EX-O8 output extension (STM32F100)"},
    {196, "EX-O16 output extension (STM32F100)"},
    {197, "EX-ZO8 zone and output extension (STM32F100)"},
    {198, "EX-PS power supply extension (STM32F100)"},
    {199, "EX-RF radio extension"},
    {200, "EX-AC access extension"},
    {201, "EX-USB bus interface (STM32F102)"},
    {202, "EX-Z4 compact zone extension (STM32F030)"},
    {203, "EX-O4 compact output extension (STM32F030)"},
    {204, "EX-R2 relay extension (STM32F030)"},
    {205, "EX-ZO4 compact zone and output extension (STM32F030)"},
    {206, "EX-PS2 power supply extension (STM32F030)"},
    {207, "EX-DR door extension (STM32F030)"},
    {254, "Classic 24MHz device"},
    {255, "Classic 12MHz device"},
    {262, "Ethernet module M-580"},
}};

constexpr bool Ascending() {
    for (std::size_t i = 1; i < kRows.size(); ++i)
        if (kRows[i - 1].code >= kRows[i].code) return false;
    return true;
}
static_assert(Ascending(), "catalogue rows in ascending code order, one per code");

// Codes without an entry in the Choose device list.
constexpr CodeRange kNotOffered[] = {{94, 96}, {129, 130}, 139};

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
        if (InSet(r.code, kNotOffered)) continue;
        out.push_back(
            {std::string(r.name) + std::string(ProcessorNote(r.code).choiceList), r.code});
    }
    return out;
}

bool Only199ExpanderLoaded(const ExpanderFlags& loaded) {
    for (std::uint16_t c = kFirstExpander; c <= kLastExpander; ++c)
        if (loaded[c - kFirstExpander] != (c == kRadioExpander)) return false;
    return true;
}

bool ExpanderSetLoaded(const ExpanderFlags& loaded) {
    for (std::uint16_t c = kFirstExpander; c <= kLastExpander; ++c)
        if (c != kRadioExpander && loaded[c - kFirstExpander]) return true;
    return false;
}

std::uint16_t EntryCode(std::uint16_t code, bool only199Loaded, bool rs485Checked) {
    return code == kRadioExpander && only199Loaded && !rs485Checked ? kDirectRadioExpander : code;
}

bool RestartsByDefault(std::uint16_t code, std::uint16_t entryCode) {
    if (code == kRadioExpander) return entryCode == kRadioExpander;
    return InSet(code, sets::kRestartsByDefault);
}

}  // namespace isp
