/*
 * Pins the device catalogue to literal expectations: which codes exist and in what order, which
 * display names are shared, what words the names contain, and what the predicates answer near
 * their borders. The word checks go through NameOf and Lower, so they ignore case. The chooser
 * list is tested against the same names, with six codes left out and a suffix added to some lines.
 * The last test covers the special treatment of code 199, from the loaded-expander flags to its
 * entry code and restart default.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "firmware/catalogue.h"

namespace isp {
namespace {

// DeviceDisplayName takes the code by reference and sets an unknown one to 0. The by-value
// parameter here absorbs that, so the caller's number stays intact for messages.
std::string NameOf(std::uint16_t code) {
    return DeviceDisplayName(code);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Both ends are included. The counter has 16 bits, so b must stay below 65535: at that value the
// increment wraps to 0 and the loop would not end.
std::vector<std::uint16_t> Range(std::uint16_t a, std::uint16_t b) {
    std::vector<std::uint16_t> v;
    for (std::uint16_t c = a; c <= b; ++c) v.push_back(c);
    return v;
}

TEST(Catalogue, CodeSpace) {
    std::vector<std::uint16_t> expected;
    for (auto [a, b] :
         std::vector<std::pair<int, int>>{{1, 37}, {40, 105}, {109, 144}, {146, 152}, {193, 207}})
        for (const auto c : Range(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)))
            expected.push_back(c);
    // The ranges give 37 + 66 + 36 + 7 + 15 = 161 codes, and these three make 164. The comparison
    // is ordered, so the catalogue must also run in ascending code order.
    expected.insert(expected.end(), {254, 255, 262});
    std::vector<std::uint16_t> actual;
    for (const CatalogueRow& r : Catalogue()) actual.push_back(r.code);
    EXPECT_EQ(actual, expected);
    // Numbers from the gaps between the ranges, plus 30199, which is an entry code for 199 and has
    // no row of its own. Each must give the placeholder name and reset the caller's variable to 0.
    for (const std::uint16_t none : std::initializer_list<std::uint16_t>{
             0, 38, 39, 106, 145, 153, 192, 208, 253, 256, 261, 300, 30199}) {
        std::uint16_t code = none;
        EXPECT_EQ(DeviceDisplayName(code), "???") << none;
        EXPECT_EQ(code, 0) << none;
    }
    // A known code must survive the lookup unchanged, even though 139 shares its name with 129.
    std::uint16_t known = 139;
    EXPECT_EQ(DeviceDisplayName(known), NameOf(129));
    EXPECT_EQ(known, 139);
}

TEST(Catalogue, SharedNamesAndOwnNames) {
    const std::vector<std::set<std::uint16_t>> groups{
        {1, 58},  {6, 57},  {14, 59}, {15, 60},   {19, 56, 104}, {21, 93},
        {25, 36}, {27, 61}, {67, 89}, {116, 138}, {129, 139}};
    std::map<std::string, std::set<std::uint16_t>> byName;
    for (const CatalogueRow& r : Catalogue()) byName[std::string(r.name)].insert(r.code);
    // Both loops are needed: this one rejects a shared name outside the list, the next one rejects
    // a listed group that has lost or gained a code.
    for (const auto& [name, codes] : byName) {
        if (codes.size() == 1) continue;
        EXPECT_NE(std::find(groups.begin(), groups.end(), codes), groups.end()) << name;
    }
    for (const auto& g : groups) EXPECT_EQ(byName[NameOf(*g.begin())], g);
}

TEST(Catalogue, GenericWordsAndPartNames) {
    const std::vector<std::pair<std::string, std::vector<std::uint16_t>>> words{
        {"keypad", {1,  7,  9,   19,  21,  22,  23,  35,  52,  56,  58,  81, 82,
                    90, 93, 103, 104, 112, 118, 127, 132, 134, 143, 149, 151}},
        {"control panel",
         {2, 51, 53, 54, 55, 72, 73, 74, 75, 78, 95, 122, 136, 137, 146, 147, 148, 152}},
        {"panel main board", {4, 44, 45, 110}},
        {"tester", {5, 13, 17, 18, 31, 32, 47, 48, 84}},
        {"card", {3, 14, 15, 16, 20, 59, 60}},
        {"synopsis board", {6, 57}},
        {"controller", {8, 88}},
        {"GM47", {12, 25, 36}},
        {"SIM300/SIM900", {27, 33, 40, 61}},
        {"Enabler-II G", {28, 34, 41}},
        {"LEON-G100", {29, 30, 37}},
        {"LEON", {42, 121}},
        {"SARA", {150}},
        {"QUECTEL", {136}},
        {"W78E58", {24}},
        {"W78E365", {86}},
        {"Cypress", {127}},
        {"STM32F100", Range(193, 198)},
        {"STM32F102", {201}},
        {"STM32F030", Range(202, 207)},
        {"(HID)", {141, 142}},
        {"(remote upgradeable)", {119, 120, 121, 122, 124, 125, 150}},
        {"1.1", {87, 141}},
        {"24MHz device", {254}},
        {"12MHz device", {255}},
    };
    // Works in one direction: each listed code must contain the word, but a further code that
    // contains it goes unnoticed here.
    for (const auto& [word, codes] : words)
        for (const auto c : codes)
            EXPECT_NE(Lower(NameOf(c)).find(Lower(word)), std::string::npos) << c << " " << word;
    auto module = Range(24, 30);
    for (const auto c : std::initializer_list<std::uint16_t>{
             11, 12, 33, 34, 36, 37, 40, 41, 42, 43,  50,  61,  62,  63,  67, 76,
             77, 80, 83, 86, 87, 89, 91, 94, 96, 105, 111, 133, 135, 150, 262})
        module.push_back(c);
    for (const auto c : module) EXPECT_NE(Lower(NameOf(c)).find("module"), std::string::npos) << c;
    for (const auto c : Range(193, 207)) {
        for (const char* word : {"keypad", "module", "panel", "card", "tester"})
            EXPECT_EQ(Lower(NameOf(c)).find(word), std::string::npos) << c;
    }
}

TEST(Catalogue, ChooseDeviceList) {
    const auto lines = ChooseDeviceList();
    // 164 catalogue codes less the six left out below give 158 lines.
    ASSERT_EQ(lines.size(), 158u);
    EXPECT_EQ(lines.front().number, 1);
    EXPECT_EQ(lines.back().number, 262);
    // Strictly less, so a repeated number fails as well as a wrong order.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LT(lines[i - 1].number, lines[i].number);
    for (const int missing : {94, 95, 96, 129, 130, 139})
        for (const auto& l : lines) EXPECT_NE(l.number, missing);
    // Each of these codes shares its catalogue name with another one, and the suffix tells them
    // apart: 67 and 89 have the same name but different chips behind it. A line without an entry
    // here must equal the plain name exactly.
    const std::map<int, std::string> added{
        {19, " (W78E058B)"},         {36, " (W78E365)"},  {56, " (W78E365)"},
        {57, " (W78E365)"},          {58, " (W78E365)"},  {61, " (W78E365)"},
        {67, " (STM8S105/205/207)"}, {89, " (STM8S103)"}, {93, " (STM8S105)"},
        {104, " (Nuvoton W78E058)"}};
    for (const auto& l : lines) {
        const auto it = added.find(l.number);
        const std::string expected =
            NameOf(static_cast<std::uint16_t>(l.number)) + (it == added.end() ? "" : it->second);
        EXPECT_EQ(l.text, expected);
    }
}

TEST(Catalogue, Predicates) {
    // 145 and 208 have no catalogue row and still answer true, so the predicate does not depend on
    // the code being known.
    for (const std::uint16_t c :
         std::initializer_list<std::uint16_t>{145, 208, 262, 134, 26, 124, 132})
        EXPECT_TRUE(ReportsDeviceCode(c)) << c;
    for (const std::uint16_t c : std::initializer_list<std::uint16_t>{133, 254, 255, 1, 25, 123})
        EXPECT_FALSE(ReportsDeviceCode(c)) << c;
    // 138 separates the two HID predicates: it is a HID device but not a framed one, while the
    // codes in the loop are both.
    EXPECT_TRUE(IsHidDevice(138));
    EXPECT_FALSE(IsFramedHidDevice(138));
    for (const std::uint16_t c : std::initializer_list<std::uint16_t>{105, 131, 141, 142, 144, 262})
        EXPECT_TRUE(IsHidDevice(c) && IsFramedHidDevice(c));
    EXPECT_TRUE(WritesToMemory(137));
    EXPECT_FALSE(CompletesByItself(137));
    EXPECT_TRUE(CompletesByItself(152));
    EXPECT_TRUE(OffersSlowMode(45));
    EXPECT_FALSE(OffersSlowMode(44));
    EXPECT_TRUE(IsBusExpander(193) && IsBusExpander(207));
    EXPECT_FALSE(IsBusExpander(192) || IsBusExpander(208));
}

TEST(Catalogue, EntryCodeAndRestartOfTheRadioExpander) {
    ExpanderFlags only199{};
    // Flags are indexed by code minus kFirstExpander. Slot 0, set below, is therefore the first
    // expander, and adding it ends the "only 199" state.
    only199[199 - kFirstExpander] = true;
    ExpanderFlags set = only199;
    set[0] = true;
    EXPECT_TRUE(Only199ExpanderLoaded(only199));
    EXPECT_FALSE(Only199ExpanderLoaded(set));
    EXPECT_FALSE(Only199ExpanderLoaded(ExpanderFlags{}));
    EXPECT_FALSE(ExpanderSetLoaded(only199));
    EXPECT_TRUE(ExpanderSetLoaded(set));

    struct Case {
        bool only199, rs485;
        std::uint16_t entry;
    };
    // The entry code becomes 30199 only with 199 loaded alone and RS485 off. The restart default
    // follows the entry code: true for 199, false for 30199.
    for (const Case& c :
         {Case{true, false, 30199}, Case{true, true, 199}, Case{false, false, 199}}) {
        const std::uint16_t entry = EntryCode(199, c.only199, c.rs485);
        EXPECT_EQ(entry, c.entry);
        EXPECT_EQ(RestartsByDefault(199, entry), entry == 199);
    }
    EXPECT_EQ(EntryCode(61, true, false), 61);
    EXPECT_TRUE(RestartsByDefault(200, 200));
    EXPECT_FALSE(RestartsByDefault(61, 61));
}

}  // namespace
}  // namespace isp
