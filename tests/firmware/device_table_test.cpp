// The device rows and the named sets agree: every set holds exactly the
// codes whose row carries its flag, the speed-word sets follow the speedWord
// column, the shared entries' arguments are on their devices' rows, the
// generic column follows the generic path's sets and constants,
// the minimum versions are version texts, and the catalogue is the rows that
// are devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/device_constants.h"
#include "common/device_sets.h"
#include "common/device_table.h"
#include "firmware/catalogue.h"

namespace isp {
namespace {

struct FlagCase {
    const char* name;
    CodeSet set;
    DeviceFlag flag;
};

// Every code of a set, however it is written.
std::set<std::uint16_t> Members(CodeSet set) {
    std::set<std::uint16_t> out;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c)
        if (InSet(static_cast<std::uint16_t>(c), set)) out.insert(static_cast<std::uint16_t>(c));
    return out;
}

std::set<std::uint16_t> RowsWith(DeviceFlag f) {
    std::set<std::uint16_t> out;
    for (const DeviceRow& r : kDeviceRows)
        if (r.Has(f)) out.insert(r.code);
    return out;
}

TEST(DeviceTable, EveryNamedSetIsTheRowsWithItsFlag) {
    const std::vector<FlagCase> cases{
        {"kHidDevices", sets::kHidDevices, DeviceFlag::HidDevices},
        {"kFramedHidDevices", sets::kFramedHidDevices, DeviceFlag::FramedHidDevices},
        {"kTextDevices", sets::kTextDevices, DeviceFlag::TextDevices},
        {"kGatewayDevices", sets::kGatewayDevices, DeviceFlag::GatewayDevices},
        {"kBusEntryCodes", sets::kBusEntryCodes, DeviceFlag::BusEntryCodes},
        {"kReportsCodeBelow134", sets::kReportsCodeBelow134, DeviceFlag::ReportsCodeBelow134},
        {"kNeverReportsCode", sets::kNeverReportsCode, DeviceFlag::NeverReportsCode},
        {"kWritesToMemory", sets::kWritesToMemory, DeviceFlag::WritesToMemory},
        {"kCompletesByItself", sets::kCompletesByItself, DeviceFlag::CompletesByItself},
        {"kOffersSlowMode", sets::kOffersSlowMode, DeviceFlag::OffersSlowMode},
        {"kRestartsByDefault", sets::kRestartsByDefault, DeviceFlag::RestartsByDefault},
        {"kAddressedCards", sets::kAddressedCards, DeviceFlag::AddressedCards},
        {"kNumberedReadyCards", sets::kNumberedReadyCards, DeviceFlag::NumberedReadyCards},
        {"kSessionBytes", sets::kSessionBytes, DeviceFlag::SessionBytes},
        {"kRestartInFullAuto", sets::kRestartInFullAuto, DeviceFlag::RestartInFullAuto},
        {"kNoEndCommandWhileWaiting", sets::kNoEndCommandWhileWaiting,
         DeviceFlag::NoEndCommandWhileWaiting},
        {"kBusSettlesAfterEnd", sets::kBusSettlesAfterEnd, DeviceFlag::BusSettlesAfterEnd},
        {"kSerialNumberDevices", sets::kSerialNumberDevices, DeviceFlag::SerialNumberDevices},
        {"kDefaultSettingsDevices", sets::kDefaultSettingsDevices,
         DeviceFlag::DefaultSettingsDevices},
        {"kPowerCyclePrompt", sets::kPowerCyclePrompt, DeviceFlag::PowerCyclePrompt},
        {"kServiceFunctions11To15", sets::kServiceFunctions11To15,
         DeviceFlag::ServiceFunctions11To15},
        {"kServiceFunction244", sets::kServiceFunction244, DeviceFlag::ServiceFunction244},
        {"kPowerCycleOnEntry", sets::kPowerCycleOnEntry, DeviceFlag::PowerCycleOnEntry},
        {"kServiceFunction09", sets::kServiceFunction09, DeviceFlag::ServiceFunction09},
        {"kUsbSwitchModules", sets::kUsbSwitchModules, DeviceFlag::UsbSwitchModules},
        {"kNoStartText", sets::kNoStartText, DeviceFlag::NoStartText},
        {"kDoubleTimingHardware", sets::kDoubleTimingHardware, DeviceFlag::DoubleTimingHardware},
        {"kSingleTimingFiles", sets::kSingleTimingFiles, DeviceFlag::SingleTimingFiles},
        {"kRegionDevices", sets::kRegionDevices, DeviceFlag::RegionDevices},
        {"kNoEraseStep", sets::kNoEraseStep, DeviceFlag::NoEraseStep},
        {"kWriteEnableDevices", sets::kWriteEnableDevices, DeviceFlag::WriteEnableDevices},
        {"kNoUnlockKeys", sets::kNoUnlockKeys, DeviceFlag::NoUnlockKeys},
        {"kExpandersWithUnlockKeys", sets::kExpandersWithUnlockKeys,
         DeviceFlag::ExpandersWithUnlockKeys},
        {"kWritesEveryBlock", sets::kWritesEveryBlock, DeviceFlag::WritesEveryBlock},
        {"kGenericPathEntries", sets::kGenericPathEntries, DeviceFlag::GenericPathEntries},
        {"kChallengeDevices", sets::kChallengeDevices, DeviceFlag::ChallengeDevices},
        {"kGenericLongCommand", sets::kGenericLongCommand, DeviceFlag::GenericLongCommand},
        {"kGenericShortCommand", sets::kGenericShortCommand, DeviceFlag::GenericShortCommand},
        {"kGenericBootText", sets::kGenericBootText, DeviceFlag::GenericBootText},
        {"kGenericNameAt4800", sets::kGenericNameAt4800, DeviceFlag::GenericNameAt4800},
        {"kHidSwitchModules", sets::kHidSwitchModules, DeviceFlag::HidSwitchModules},
        {"kHidTwoStageModules", sets::kHidTwoStageModules, DeviceFlag::HidTwoStageModules},
        {"kSaysRunWhenDone", sets::kSaysRunWhenDone, DeviceFlag::SaysRunWhenDone},
        {"kSaysReadyMarkWhenDone", sets::kSaysReadyMarkWhenDone, DeviceFlag::SaysReadyMarkWhenDone},
        {"kSaysRdyWhenDone", sets::kSaysRdyWhenDone, DeviceFlag::SaysRdyWhenDone},
        {"kHidModulesFinishing", sets::kHidModulesFinishing, DeviceFlag::HidModulesFinishing},
        {"kShortEndWait", sets::kShortEndWait, DeviceFlag::ShortEndWait},
        {"kRestartsThroughSeedExchange", sets::kRestartsThroughSeedExchange,
         DeviceFlag::RestartsThroughSeedExchange},
        {"kAsksToUnplug", sets::kAsksToUnplug, DeviceFlag::AsksToUnplug},
        {"kPhraseFamily", sets::kPhraseFamily, DeviceFlag::PhraseFamily},
        {"kPhraseFamilyExtraByte", sets::kPhraseFamilyExtraByte, DeviceFlag::PhraseFamilyExtraByte},
        {"kTesterFamily", sets::kTesterFamily, DeviceFlag::TesterFamily},
        {"kPhraseBeforeSeedExchange", sets::kPhraseBeforeSeedExchange,
         DeviceFlag::PhraseBeforeSeedExchange},
        {"kCommandBeforeSeedExchange", sets::kCommandBeforeSeedExchange,
         DeviceFlag::CommandBeforeSeedExchange},
        {"kTakesBuiltInLoaderUpdate", sets::kTakesBuiltInLoaderUpdate,
         DeviceFlag::TakesBuiltInLoaderUpdate},
        {"kLosesSettingsFrom100", sets::kLosesSettingsFrom100, DeviceFlag::LosesSettingsFrom100},
        {"kEnteredAgainAfterWait", sets::kEnteredAgainAfterWait, DeviceFlag::EnteredAgainAfterWait},
        {"kHandshakeInEntry", sets::kHandshakeInEntry, DeviceFlag::HandshakeInEntry},
        {"kSeedExchangeAt19200", sets::kSeedExchangeAt19200, DeviceFlag::SeedExchangeAt19200},
        {"kSerialBlockInImage", sets::kSerialBlockInImage, DeviceFlag::SerialBlockInImage},
        {"kOwnUnlockKeys", sets::kOwnUnlockKeys, DeviceFlag::OwnUnlockKeys},
        {"kTriesOlderFirmware", sets::kTriesOlderFirmware, DeviceFlag::TriesOlderFirmware},
    };
    ASSERT_EQ(cases.size() + 1, kDeviceFlagCount);  // NotOffered has no set of its own
    // Sets that also hold codes without a row (tagged hardware's codes).
    const std::set<std::string> literal{"kDoubleTimingHardware", "kDefaultSettingsDevices"};
    for (const FlagCase& c : cases) {
        std::set<std::uint16_t> members = Members(c.set);
        if (literal.count(c.name) != 0)
            std::erase_if(members,
                          [](std::uint16_t code) { return FindDeviceRow(code) == nullptr; });
        EXPECT_EQ(members, RowsWith(c.flag)) << c.name;
    }
}

// A device with an entry procedure of its own is entered by no other way:
// neither a family's nor the generic boot-loader path's.
TEST(DeviceTable, OwnEntryProceduresAreTheOnlyWayIn) {
    const std::vector<FlagCase> others{
        {"kGenericPathEntries", sets::kGenericPathEntries, DeviceFlag::GenericPathEntries},
        {"kPhraseFamily", sets::kPhraseFamily, DeviceFlag::PhraseFamily},
        {"kPhraseFamilyExtraByte", sets::kPhraseFamilyExtraByte, DeviceFlag::PhraseFamilyExtraByte},
        {"kTesterFamily", sets::kTesterFamily, DeviceFlag::TesterFamily},
        {"kPhraseBeforeSeedExchange", sets::kPhraseBeforeSeedExchange,
         DeviceFlag::PhraseBeforeSeedExchange},
        {"kCommandBeforeSeedExchange", sets::kCommandBeforeSeedExchange,
         DeviceFlag::CommandBeforeSeedExchange},
        {"kSeedExchangeAt19200", sets::kSeedExchangeAt19200, DeviceFlag::SeedExchangeAt19200},
        {"kUsbSwitchModules", sets::kUsbSwitchModules, DeviceFlag::UsbSwitchModules},
        {"kBusEntryCodes", sets::kBusEntryCodes, DeviceFlag::BusEntryCodes},
    };
    std::size_t own = 0;
    for (const DeviceRow& r : kDeviceRows) {
        const DeviceEntry& e = r.entry;
        if (e.simple != nullptr || e.keypad != nullptr || e.card != nullptr) {
            for (const FlagCase& c : others)
                EXPECT_FALSE(InSet(r.code, c.set)) << r.code << " " << c.name;
        }
        if (r.entry.procedure == EntryProcedure::None) continue;
        ++own;
        EXPECT_EQ(EntryProcedureOf(r.code), r.entry.procedure) << r.code;
        for (const FlagCase& c : others)
            EXPECT_FALSE(InSet(r.code, c.set)) << r.code << " " << c.name;
    }
    EXPECT_NE(own, 0U);
    EXPECT_EQ(EntryProcedureOf(0), EntryProcedure::None);  // a code without a row
}

// The devices that share a simple, keypad-bus or card-bus entry each name
// the arguments of theirs in the entry column, and only they do; each row
// names one way in at most, and the arguments agree with the constants the
// procedure sends and with the card sets.
TEST(DeviceTable, SharedEntriesHaveTheirArguments) {
    const std::set<std::uint16_t> simple{1,  2,  4,  5,  6,  9,  13, 18,  44, 45,
                                         47, 48, 57, 58, 63, 64, 66, 110, 117};
    const std::set<std::uint16_t> keypad{21, 22, 23, 35, 49, 52, 65, 92, 102, 103, 123, 127};
    const std::set<std::uint16_t> card{14, 15, 16, 20, 59, 60};
    std::set<std::uint16_t> withSimple, withKeypad, withCard;
    for (const DeviceRow& r : kDeviceRows) {
        SCOPED_TRACE(r.code);
        const DeviceEntry& e = r.entry;
        EXPECT_LE(int{e.procedure != EntryProcedure::None} + int{e.simple != nullptr} +
                      int{e.keypad != nullptr} + int{e.card != nullptr},
                  1);
        if (e.simple != nullptr) {
            withSimple.insert(r.code);
            EXPECT_EQ(SimpleEntryOf(r.code), e.simple);
            switch (e.simple->phrase) {
                case SimpleEntry::Phrase::None:
                    EXPECT_EQ(e.simple->word, 0);
                    break;
                case SimpleEntry::Phrase::Phrase16:
                    EXPECT_FALSE(dc::EntryPhrase16(r.code).empty());
                    EXPECT_NE(e.simple->word, 0);
                    break;
                case SimpleEntry::Phrase::Plain16:
                    EXPECT_FALSE(dc::EntryPhrasePlain16(r.code).empty());
                    EXPECT_EQ(e.simple->word, 0);
                    break;
                case SimpleEntry::Phrase::Name16:
                    EXPECT_NE(dc::EntryName16(r.code), nullptr);
                    EXPECT_NE(e.simple->word, 0);
                    break;
            }
        }
        if (e.keypad != nullptr) {
            withKeypad.insert(r.code);
            EXPECT_EQ(KeypadEntryOf(r.code), e.keypad);
            EXPECT_FALSE(e.keypad->attempts.empty());
            for (const KeypadAttempt& a : e.keypad->attempts)
                EXPECT_TRUE(a.parity == 'N' || a.parity == 'E') << a.parity;
        }
        if (e.card != nullptr) {
            withCard.insert(r.code);
            EXPECT_EQ(CardEntryOf(r.code), e.card);
            EXPECT_FALSE(dc::CardTags(r.code).empty());
            if (e.card->altCode != 0) {
                EXPECT_NE(CardEntryOf(e.card->altCode), nullptr) << e.card->altCode;
            }
        }
    }
    EXPECT_EQ(withSimple, simple);
    EXPECT_EQ(withKeypad, keypad);
    EXPECT_EQ(withCard, card);
    // The cards on an address are the card-bus devices.
    EXPECT_EQ(withCard, RowsWith(DeviceFlag::AddressedCards));
    // Codes without a row, or entered another way, have none.
    for (const std::uint16_t code : std::vector<std::uint16_t>{0, 3, 12, 38, 199, 30199, 65535}) {
        EXPECT_EQ(SimpleEntryOf(code), nullptr) << code;
        EXPECT_EQ(KeypadEntryOf(code), nullptr) << code;
        EXPECT_EQ(CardEntryOf(code), nullptr) << code;
    }
}

TEST(DeviceTable, SpeedWordSetsFollowTheColumn) {
    struct Case {
        const char* name;
        CodeSet set;
        std::uint16_t word;
    };
    const std::vector<Case> cases{
        {"kSpeedWordFFF6", sets::kSpeedWordFFF6, 0xFFF6},
        {"kSpeedWordFFF3", sets::kSpeedWordFFF3, 0xFFF3},
        {"kSpeedWordFFD9", sets::kSpeedWordFFD9, 0xFFD9},
        {"kSpeedWordDD0F", sets::kSpeedWordDD0F, 0xDD0F},
        {"kSpeedWord080B", sets::kSpeedWord080B, 0x080B},
    };
    std::set<std::uint16_t> words;
    for (const DeviceRow& r : kDeviceRows)
        if (r.speedWord != 0) words.insert(r.speedWord);
    EXPECT_EQ(words.size(), cases.size()) << "a speed word without its set";
    for (const Case& c : cases) {
        std::set<std::uint16_t> rows;
        for (const DeviceRow& r : kDeviceRows)
            if (r.speedWord == c.word) rows.insert(r.code);
        EXPECT_EQ(Members(c.set), rows) << c.name;
        for (const std::uint16_t code : rows) EXPECT_EQ(SpeedWord(code), c.word) << code;
    }
    EXPECT_EQ(SpeedWord(38), 0u);  // no row
}

TEST(DeviceTable, CatalogueIsTheRowsThatAreDevices) {
    const auto& catalogue = Catalogue();
    std::size_t i = 0;
    for (const DeviceRow& r : kDeviceRows) {
        if (r.code == kEntryOnlyCode) {
            EXPECT_TRUE(r.name.empty());
            continue;
        }
        ASSERT_LT(i, catalogue.size());
        EXPECT_EQ(catalogue[i].code, r.code);
        EXPECT_EQ(catalogue[i].name, r.name);
        EXPECT_FALSE(r.name.empty()) << r.code;
        ++i;
    }
    EXPECT_EQ(i, catalogue.size());
    // The Choose device list leaves out the rows marked NotOffered.
    const auto lines = ChooseDeviceList();
    EXPECT_EQ(lines.size(), kChoiceEntries);
    for (const ChoiceLine& l : lines)
        EXPECT_FALSE(HasDeviceFlag(static_cast<std::uint16_t>(l.number), DeviceFlag::NotOffered))
            << l.number;
}

TEST(DeviceTable, LookUpByCode) {
    struct Case {
        std::uint16_t code;
        bool hasRow;
    };
    for (const Case c :
         {Case{0, false}, Case{1, true}, Case{38, false}, Case{199, true}, Case{262, true},
          Case{263, false}, Case{30199, true}, Case{65535, false}}) {
        const DeviceRow* row = FindDeviceRow(c.code);
        EXPECT_EQ(row != nullptr, c.hasRow) << c.code;
        if (row != nullptr) {
            EXPECT_EQ(row->code, c.code);
        }
    }
}

// The generic path's column and its sets agree with each other and with the
// device constants: each step a row names has its bytes (a command of 6 or 5
// bytes, a boot-loader text, a name), a long command names its speed, and
// only the generic path's rows (and the radio expander's entry code) have a
// generic column of their own.
TEST(DeviceTable, GenericColumnFollowsItsSetsAndConstants) {
    const GenericEntry none{};
    for (const DeviceRow& r : kDeviceRows) {
        SCOPED_TRACE(r.code);
        const GenericEntry& g = r.generic;
        const bool own = g.commandDivisor != none.commandDivisor ||
                         g.loaderDivisor != none.loaderDivisor || g.handshake != none.handshake;
        if (own) {
            EXPECT_TRUE(r.Has(DeviceFlag::GenericPathEntries) || r.code == kEntryOnlyCode);
        }
        const bool longCommand = InSet(r.code, sets::kGenericLongCommand);
        const bool shortCommand = InSet(r.code, sets::kGenericShortCommand);
        const bool bootText = InSet(r.code, sets::kGenericBootText);
        EXPECT_EQ(!dc::BootLoaderText(r.code).empty(), bootText);
        if (longCommand) {
            EXPECT_EQ(dc::EntryCommand(r.code).size(), 6u);
            EXPECT_NE(g.commandDivisor, 0);
        }
        if (shortCommand) {
            EXPECT_EQ(dc::EntryCommand(r.code).size(), 5u);
        }
        if (InSet(r.code, sets::kGenericNameAt4800)) {
            EXPECT_NE(dc::EntryName16(r.code), nullptr);
        }
        // One way to wake each boot loader.
        EXPECT_LE(int{longCommand} + int{shortCommand} + int{bootText} +
                      int{InSet(r.code, sets::kGenericNameAt4800)},
                  1);
    }
    // The radio expander on RS-232 answers at 4800 bit/s, after a short greeting wait.
    EXPECT_EQ(GenericEntryOf(kEntryOnlyCode).loaderDivisor, divisor::k4800);
    EXPECT_EQ(GenericEntryOf(kEntryOnlyCode).handshake, GenericHandshake::ShortGreeting);
    EXPECT_EQ(GenericEntryOf(38).loaderDivisor, divisor::k115200);  // no row: the defaults
}

// A minimum version is a version text "d.dd" that the version records
// compare against character by character; the look-up gives it, and nothing
// for a code without one.
TEST(DeviceTable, MinimumVersionsAreVersionTexts) {
    std::size_t withMinimum = 0;
    for (const DeviceRow& r : kDeviceRows) {
        const std::string_view v = r.minimumVersion;
        if (v.empty()) continue;
        ++withMinimum;
        const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
        const bool form = v.size() == 4 && digit(v[0]) && v[1] == '.' && digit(v[2]) && digit(v[3]);
        EXPECT_TRUE(form) << r.code << " " << v;
        EXPECT_TRUE(r.name.size() > 0) << r.code;
    }
    EXPECT_EQ(withMinimum, 43u);
    EXPECT_EQ(MinimumVersionOf(19), "6.15");
    EXPECT_EQ(MinimumVersionOf(199), "2.15");
    EXPECT_EQ(MinimumVersionOf(207), "2.05");
    EXPECT_EQ(MinimumVersionOf(1), "");
    EXPECT_EQ(MinimumVersionOf(38), "");  // no row
}

}  // namespace
}  // namespace isp
