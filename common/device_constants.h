// Values shared with the devices' boot loaders and with the tooling that
// builds firmware containers. The devices hold the same values: changing one
// here makes the tool unable to talk to devices in the field. The virtual
// device includes this header, so both sides always agree.
//
// Secret keys are not here: the link's AES key is a setting (link/secureKey).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace isp::dc {

// ---- Firmware container ------------------------------------------------------

// Starting values of the container's running key K and sum S. The loader and
// isp-pack (which builds the payloads) must agree on them; a payload made with
// other values fails its checksum.
inline constexpr std::uint32_t ContainerKeyStart = 0x5EC7A1D3u;
inline constexpr std::uint32_t ContainerSumStart = 0x0B17C0DEu;

// ---- Link scrambler and resynchronisation ------------------------------------

// S of Scramble: added to the inverted running key after every scrambled byte.
inline constexpr std::uint32_t ScramblerStep = 0x9E3779B9u;
// R of Resync: added to the running key before each key offer, so every
// attempt offers a new key.
inline constexpr std::uint32_t ResyncStep = 0x6D2B79F5u;

// ---- Key agreement and flash keys --------------------------------------------

// The 8-bit sum of the eight key bytes the classic layouts' boot loaders
// expect before they accept a write (layout 32772 and layout 65540).
inline constexpr std::uint8_t ClassicKeySum32772 = 0x5A;
inline constexpr std::uint8_t ClassicKeySum65540 = 0xA7;

// ---- Entry phrases, names, greetings and commands by device code -------------

// The row of a table kept by device code; nullptr when the code has none.
template <typename Row, std::size_t N>
constexpr const Row* RowFor(const std::array<Row, N>& table, std::uint16_t code) {
    for (const Row& r : table)
        if (r.code == code) return &r;
    return nullptr;
}

// phrase16: the 16-byte entry phrase a device's firmware listens for at its
// entry speed; the tool follows it with the speed word (low byte, then high
// byte) that the boot loader is to run its line at. Codes 1 and 58 differ in
// the last character only.
struct EntryPhrase {
    std::uint16_t code;
    std::string_view phrase;  // exactly 16 bytes
};
inline constexpr std::array<EntryPhrase, 10> EntryPhrases16{{
    {1, "ISP:KEYPAD-LCD/1"},
    {3, "ISP:RADIO-BASE/3"},
    {5, "ISP:PHONE-DIAL/5"},
    {6, "ISP:PANEL-MAIN/6"},
    {8, "ISP:RADIO-BASE/8"},
    {11, "ISP:MODEM-LINK/B"},
    {13, "ISP:RELAY-CARD/D"},
    {18, "ISP:PRINTER-IF/I"},
    {57, "ISP:PANEL-MAIN/X"},
    {58, "ISP:KEYPAD-LCD/2"},
}};
namespace detail {
constexpr bool PhrasesAre16() {
    for (const EntryPhrase& e : EntryPhrases16)
        if (e.phrase.size() != 16) return false;
    return true;
}
}  // namespace detail
static_assert(detail::PhrasesAre16(), "every phrase16 is 16 bytes long");

// The phrase16 of a device code (defined below, with the single serial
// devices' phrases).
constexpr std::string_view EntryPhrase16(std::uint16_t code);

// Entry phrases sent without a speed word (codes 63 and 64, 16 bytes each);
// EntryPhrase16 gives them too.
inline constexpr std::array<EntryPhrase, 2> EntryPhrasesPlain16{{
    {63, "ISP:GSM-MODULE/M"},
    {64, "ISP:GSM-MODULE/N"},
}};
constexpr std::string_view EntryPhrasePlain16(std::uint16_t code) {
    const EntryPhrase* e = RowFor(EntryPhrasesPlain16, code);
    return e ? e->phrase : std::string_view{};
}

// name16: an 8-character device name, each character followed by a flag
// byte: 0xFF, or 0xFE where the name's mask has a 1 bit (bit 0 = first
// character).
struct EntryName {
    std::uint16_t code;
    std::string_view name;  // exactly 8 characters
    std::uint8_t feMask;
};
inline constexpr std::array<EntryName, 2> EntryNames8{{
    {9, "DOORCTRL", 0x00},
    {66, "SIRENEXT", 0x81},
}};
// The 15-character phrase of codes 47 and 48; the device code (one byte)
// and the speed word follow it.
inline constexpr std::string_view EntryPhrase15Audio = "ISP:AUDIO-CARD:";
static_assert(EntryPhrase15Audio.size() == 15);
// Their phrase16: that phrase and the device code's byte.
inline constexpr std::array<EntryPhrase, 2> EntryPhrasesAudio16{{
    {47, "ISP:AUDIO-CARD:\x2F"},
    {48, "ISP:AUDIO-CARD:\x30"},
}};
namespace detail {
constexpr bool AudioPhrasesCarryTheirCode() {
    for (const EntryPhrase& e : EntryPhrasesAudio16)
        if (e.phrase.size() != 16 || e.phrase.substr(0, 15) != EntryPhrase15Audio ||
            static_cast<std::uint8_t>(e.phrase[15]) != (e.code & 0xFF))
            return false;
    return true;
}
}  // namespace detail
static_assert(detail::AudioPhrasesCarryTheirCode(), "phrase15 and the code's byte");

// ---- Family entry procedures ---------------------------------------------------

// The phrase16 of the phrase family (flag 0: 12/25, 27, 28, 33, 34, 36, 40, 41,
// 61; flag 1: 29, 30, 37, 42), of the test fixtures (17, 31, 32) and of the
// modules that take a phrase before their seed exchange (26, 100). Codes 12
// and 25 listen for the same phrase.
inline constexpr std::string_view SharedPanelPhrase16 = "ISP:CONTROL-UNIT";
inline constexpr std::array<EntryPhrase, 19> FamilyPhrases16{{
    {12, SharedPanelPhrase16}, {25, SharedPanelPhrase16}, {27, "ISP:ZONE-EXPAND1"},
    {28, "ISP:ZONE-EXPAND2"},  {33, "ISP:OUTPUT-CARD3"},  {34, "ISP:OUTPUT-CARD4"},
    {36, "ISP:POWER-UNIT/6"},  {40, "ISP:LINE-MODULEA"},  {41, "ISP:LINE-MODULEB"},
    {61, "ISP:BUS-REPEATER"},  {29, "ISP:WIRELESS-HUB"},  {30, "ISP:WIRELESS-RX0"},
    {37, "ISP:PANEL-COMPAC"},  {42, "ISP:PANEL-VOICE!"},  {17, "TST:FIXTURE-MAIN"},
    {31, "TST:FIXTURE-KBD1"},  {32, "TST:FIXTURE-BUS2"},  {26, "ISP:GPRS-MODULE1"},
    {100, "ISP:LAN-MODULE-2"},
}};

// The name16 of the keypad-bus families that take one (the flag byte after a
// character is 0xFE where the mask has a 1 bit, bit 0 = first character).
inline constexpr std::array<EntryName, 7> KeypadBusNames8{{
    {21, "KEYPAD-A", 0x01},
    {52, "KEYPAD-B", 0x03},
    {22, "TOUCHPAD", 0x80},
    {23, "TOUCHPDX", 0x81},
    {49, "PROXREAD", 0x10},
    {65, "KEYPADLD", 0x24},
    {92, "VOICEKPD", 0x42},
}};

// The 14-byte keypad-bus phrases: 0xFF 0xFF and twelve characters.
inline constexpr std::array<EntryPhrase, 3> KeypadBusPhrases14{{
    {35, "\xFF\xFFKBD-SLIM-35!"},
    {103, "\xFF\xFFKBD-GLASS103"},
    {127, "\xFF\xFFKBD-TOUCH127"},
}};

// The keypad-bus codes that send only their speed bytes (no phrase).
inline constexpr std::array<std::uint16_t, 2> KeypadBusBare{102, 123};

// The request tag R of each card-bus module; the module answers its address
// followed by R in lower case.
struct CardTag {
    std::uint16_t code;
    std::string_view request;  // three capital letters
};
inline constexpr std::array<CardTag, 6> CardTagPairs{{
    {14, "CRD"},
    {15, "CRE"},
    {16, "CRP"},
    {20, "CRX"},
    {59, "CRL"},
    {60, "CRM"},
}};

namespace detail {
constexpr bool FamilyValuesHaveTheirForm() {
    for (const EntryPhrase& e : FamilyPhrases16)
        if (e.phrase.size() != 16) return false;
    for (const EntryName& e : KeypadBusNames8)
        if (e.name.size() != 8) return false;
    for (const EntryPhrase& e : KeypadBusPhrases14)
        if (e.phrase.size() != 14 || e.phrase[0] != '\xFF' || e.phrase[1] != '\xFF') return false;
    for (const CardTag& t : CardTagPairs) {
        if (t.request.size() != 3) return false;
        for (const char c : t.request)
            if (c < 'A' || c > 'Z') return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::FamilyValuesHaveTheirForm(),
              "family phrases 16 bytes, names 8 characters, 14-byte phrases begin with two 0xFF, "
              "tags three capitals");

// ---- Look-ups by device code --------------------------------------------------

// The name16 of a code (defined below, with the single serial devices').
constexpr const EntryName* EntryName16(std::uint16_t code);

// The request tag of a card-bus module; empty when the code has none.
constexpr std::string_view CardTags(std::uint16_t code) {
    const CardTag* t = RowFor(CardTagPairs, code);
    return t ? t->request : std::string_view{};
}

namespace detail {
// The exact bytes of every keypad-bus phrase, built once from the tables.
struct KeypadBusBytes {
    std::uint16_t code = 0;
    std::array<char, 16> bytes{};
    std::size_t size = 0;
    bool present = false;
};
inline constexpr std::size_t KeypadBusCount =
    KeypadBusNames8.size() + KeypadBusPhrases14.size() + KeypadBusBare.size();
constexpr std::array<KeypadBusBytes, KeypadBusCount> BuildKeypadBusBytes() {
    std::array<KeypadBusBytes, KeypadBusCount> out{};
    std::size_t n = 0;
    for (const EntryName& e : KeypadBusNames8) {
        KeypadBusBytes& k = out[n++];
        k.code = e.code;
        for (std::size_t i = 0; i < 8; ++i) {
            k.bytes[2 * i] = e.name[i];
            k.bytes[2 * i + 1] = ((e.feMask >> i) & 1) != 0 ? '\xFE' : '\xFF';
        }
        k.size = 16;
        k.present = true;
    }
    for (const EntryPhrase& e : KeypadBusPhrases14) {
        KeypadBusBytes& k = out[n++];
        k.code = e.code;
        for (std::size_t i = 0; i < e.phrase.size(); ++i) k.bytes[i] = e.phrase[i];
        k.size = e.phrase.size();
        k.present = true;
    }
    for (const std::uint16_t code : KeypadBusBare) {
        out[n].code = code;
        out[n++].present = true;
    }
    return out;
}
inline constexpr auto KeypadBusTable = BuildKeypadBusBytes();
}  // namespace detail

// The bytes EnterKeypadBusFamily sends before the speed bytes (16, 14 or 0);
// empty for a code that is not of the keypad-bus families.
constexpr std::string_view KeypadBusPhrase(std::uint16_t code) {
    for (const detail::KeypadBusBytes& k : detail::KeypadBusTable)
        if (k.present && k.code == code) return {k.bytes.data(), k.size};
    return {};
}
static_assert(KeypadBusPhrase(21).size() == 16 && KeypadBusPhrase(21)[1] == '\xFE');
static_assert(KeypadBusPhrase(35).size() == 14 && KeypadBusPhrase(102).empty());

// ---- Entry procedures of single serial devices ------------------------------
//
// The speed searches, greetings, switch commands, name entries and
// challenges of the single serial devices. Each string is what the device's
// firmware (or the gateway in front of it) listens for; the tool and the
// virtual device both read them from here.

// phrase16 of the single serial devices not listed above: code 46 sends it
// between two 0xFF and its speed word, one byte every 10 ms.
inline constexpr std::array<EntryPhrase, 1> EntryPhrasesSerial16{{
    {46, "ISP:DETECTOR/046"},
}};

// name16 of the single serial devices: the keypads 19, 56 and 104 (they
// differ in two characters), the generic devices 254 (24 MHz clock) and 255
// (12 MHz), and the boot loaders the generic path wakes with a name: 90, 93,
// 112, 126, 132, 143, 149 and the 199 expander on RS-232 (entry code 30199).
inline constexpr std::array<EntryName, 13> EntryNamesSerial8{{
    {19, "KBDLCD19", 0x80},
    {56, "KBDLCD56", 0x80},
    {104, "KBDLCDA4", 0x80},
    {254, "GENERI24", 0x00},
    {255, "GENERI12", 0x00},
    {90, "MODULE90", 0x01},
    {93, "MODULE93", 0x01},
    {112, "MODUL112", 0x01},
    {126, "MODUL126", 0x01},
    {132, "MODUL132", 0x01},
    {143, "MODUL143", 0x01},
    {149, "MODUL149", 0x01},
    {30199, "RADIOEXP", 0x21},
}};

namespace detail {
constexpr bool SerialEntriesHoldTheirLengths() {
    for (const EntryPhrase& e : EntryPhrasesSerial16)
        if (e.phrase.size() != 16) return false;
    for (const EntryName& e : EntryNamesSerial8)
        if (e.name.size() != 8) return false;
    return true;
}
}  // namespace detail
static_assert(detail::SerialEntriesHoldTheirLengths(), "phrase16 is 16 bytes, a name 8");

// The 16 bytes of a name16: each character followed by 0xFF, or by 0xFE
// where the mask has its bit.
constexpr std::array<std::uint8_t, 16> Name16Bytes(const EntryName& n) {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8 && i < n.name.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(n.name[i]);
        out[2 * i + 1] = ((n.feMask >> i) & 1) != 0 ? 0xFE : 0xFF;
    }
    return out;
}

// Code 19's older firmware: the second phrase (16 characters, sent with the
// speed word) and the third, a name16, tried when the first name gets no '?'.
inline constexpr std::string_view EntryPhrase19Second = "ISP:KBD-LCD/19-B";
inline constexpr EntryName EntryName19Third{19, "KBDOLD19", 0x01};
static_assert(EntryPhrase19Second.size() == 16);

// What the older firmware of a code listens for, tried when its own name
// gets no answer: a phrase16, then the oldest firmware's name16.
struct OlderFirmwareEntry {
    std::uint16_t code;
    std::string_view phrase16;
    const EntryName* name16;
};
inline constexpr std::array<OlderFirmwareEntry, 1> OlderFirmwareEntries{{
    {19, EntryPhrase19Second, &EntryName19Third},
}};
// The older firmware's phrase16 of a code; empty when it has none.
constexpr std::string_view OlderFirmwarePhrase16(std::uint16_t code) {
    const OlderFirmwareEntry* e = RowFor(OlderFirmwareEntries, code);
    return e ? e->phrase16 : std::string_view{};
}
// The oldest firmware's name16 of a code; nullptr when it has none.
constexpr const EntryName* OldestFirmwareName16(std::uint16_t code) {
    const OlderFirmwareEntry* e = RowFor(OlderFirmwareEntries, code);
    return e ? e->name16 : nullptr;
}

// The switch and entry commands, by code and role: the main command of a
// code, the other try's command (codes 135 and 140 alternate two), and the
// raw frame that opens the gateway in front of codes 94, 95 and 129.
// The switch command of code 137, sent before its seed exchange.
inline constexpr std::string_view SeedEntryCommand137{
    "\x02"
    "ISP:ENTER-LOADER"
    "\x03"};
static_assert(SeedEntryCommand137.size() == 18);

enum class EntryCommandRole : std::uint8_t { Main, OtherTry, GatewayOpen };
struct EntryCommandRow {
    std::uint16_t code;
    EntryCommandRole role;
    std::string_view bytes;
};
// clang-format off
inline constexpr std::array<EntryCommandRow, 31> EntryCommands{{
    // code  role                          bytes
    {10,  EntryCommandRole::Main,        "\x1BISP10\r"},
    {24,  EntryCommandRole::Main,        "\x1B\x18"},
    {86,  EntryCommandRole::Main,        "\x1B\x56"},
    {50,  EntryCommandRole::Main,        "\x1BISP:ETH-MOD/50\r"},
    {62,  EntryCommandRole::Main,        "\x1BISP:ETH-MOD/62\r"},
    {116, EntryCommandRole::Main,        "\x1BISP:GPRS-M/116\r"},
    {135, EntryCommandRole::Main,        "\x1BISP135"},
    {135, EntryCommandRole::OtherTry,    "\x1BISP:RADIO-/135\r"},
    {140, EntryCommandRole::Main,        "\x1BISP140"},
    {140, EntryCommandRole::OtherTry,    "\x1BISP:RADIO-/140\r"},
    // generic path: 256 x 0xFF, then a 6-byte command (the code in its fifth byte)
    {76,  EntryCommandRole::Main,        "\x1BISP\x4C\r"},
    {77,  EntryCommandRole::Main,        "\x1BISP\x4D\r"},
    {78,  EntryCommandRole::Main,        "\x1BISP\x4E\r"},
    {79,  EntryCommandRole::Main,        "\x1BISP\x4F\r"},
    {111, EntryCommandRole::Main,        "\x1BISP\x6F\r"},
    {119, EntryCommandRole::Main,        "\x1BISP\x77\r"},
    {120, EntryCommandRole::Main,        "\x1BISP\x78\r"},
    {121, EntryCommandRole::Main,        "\x1BISP\x79\r"},
    {122, EntryCommandRole::Main,        "\x1BISP\x7A\r"},
    {124, EntryCommandRole::Main,        "\x1BISP\x7C\r"},
    {125, EntryCommandRole::Main,        "\x1BISP\x7D\r"},
    {136, EntryCommandRole::Main,        "\x1BISP\x88\r"},
    {150, EntryCommandRole::Main,        "\x1BISP\x96\r"},
    // generic path: two 0xFF, then a 5-byte command (the code in its fourth byte)
    {91,  EntryCommandRole::Main,        "\x1BGO\x5B\r"},
    {94,  EntryCommandRole::Main,        "\x1BGO\x5E\r"},
    {113, EntryCommandRole::Main,        "\x1BGO\x71\r"},
    {128, EntryCommandRole::Main,        "\x1BGO\x80\r"},
    {133, EntryCommandRole::Main,        "\x1BGO\x85\r"},
    // raw frames that open the gateway's line to the device behind it
    {94,  EntryCommandRole::GatewayOpen, "\x7ETUNNEL\x01"},
    {95,  EntryCommandRole::GatewayOpen, "\x7ETUNNEL\x03\r"},
    {129, EntryCommandRole::GatewayOpen, "\x7ETUNNEL\x03\r"},
}};
// clang-format on
namespace detail {
// The length each command has on the wire.
constexpr bool CommandLengthsHold() {
    for (const EntryCommandRow& r : EntryCommands) {
        std::size_t want = 0;
        if (r.role == EntryCommandRole::OtherTry)
            want = 16;
        else if (r.role == EntryCommandRole::GatewayOpen)
            want = r.code == 94 ? 8 : 9;
        else if (r.code == 10 || r.code == 135 || r.code == 140)
            want = 7;
        else if (r.code == 24 || r.code == 86)
            want = 2;
        else if (r.code == 50 || r.code == 62 || r.code == 116)
            want = 16;
        else if (r.bytes.size() >= 2 && r.bytes[1] == 'I')
            want = 6;
        else
            want = 5;
        if (r.bytes.size() != want) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::CommandLengthsHold(), "every entry command has its length");

// The switch command of a USB module (defined below, with the modules').
constexpr std::string_view UsbSwitchCommand(std::uint16_t code);

// The command of a code in a role; empty when the code has none. A USB
// module's main command is its switch command.
constexpr std::string_view EntryCommand(std::uint16_t code,
                                        EntryCommandRole role = EntryCommandRole::Main) {
    for (const EntryCommandRow& r : EntryCommands)
        if (r.code == code && r.role == role) return r.bytes;
    if (role != EntryCommandRole::Main) return {};
    // Code 137 takes an 18-byte command before its seed exchange.
    if (code == 137) return SeedEntryCommand137;
    return UsbSwitchCommand(code);
}

// The boot loaders' own texts that the generic path sends at 1200 bit/s
// (codes 67 and 89, one model with two boot loaders).
struct BootLoaderTextRow {
    std::uint16_t code;
    std::string_view text;
};
inline constexpr std::array<BootLoaderTextRow, 2> BootLoaderTexts{{
    {67, "Start ISP mode"},
    {89, "Start-ISP-mode"},
}};
// The boot loader's own text of a code; empty when it has none.
constexpr std::string_view BootLoaderText(std::uint16_t code) {
    const BootLoaderTextRow* e = RowFor(BootLoaderTexts, code);
    return e ? e->text : std::string_view{};
}

// Code 7's greeting: the tool sends Greeting7, the firmware answers
// GreetingReply7, the tool sends KeyPrefix7, the speed word (low, high) and
// the check byte of those eight bytes.
inline constexpr std::string_view Greeting7{"\x1BHELLO-7\r"};
inline constexpr std::string_view GreetingReply7{"\x1BREADY-7\r"};
static_assert(Greeting7.size() == 9 && GreetingReply7.size() == 9);
inline constexpr std::string_view KeyPrefix7{"ISPKEY"};
static_assert(KeyPrefix7.size() == 6);
inline constexpr std::uint8_t GreetingCheckStart = 0x3C;
inline constexpr std::uint8_t GreetingCheckStep = 0x17;

constexpr std::uint8_t RotateLeft8(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) | (x >> 7));
}

// The check byte after the eight bytes of code 7's key message: from the
// start value, for each byte from the 8th down to the 2nd, rotate left by
// one bit and add the step and the byte (8-bit wrap). The first byte does
// not count.
constexpr std::uint8_t GreetingCheck(const std::array<std::uint8_t, 8>& m) {
    std::uint8_t c = GreetingCheckStart;
    for (std::size_t i = 7; i >= 1; --i)
        c = static_cast<std::uint8_t>(RotateLeft8(c) + GreetingCheckStep + m[i]);
    return c;
}

// The challenge devices (53..55, 95, 129) send "ISP", 8 challenge bytes and
// CR; they take the 12-byte answer: three letters, the 8 bytes through the
// key schedule, and a last byte. Each byte is nibble-swapped and added to a
// running key (8-bit), and the key becomes the result rotated left by one
// bit plus the step; nine passes over the 8 bytes.
inline constexpr std::string_view ChallengeHead{"ISP"};
inline constexpr std::string_view ChallengeAnswerHead{"ANS"};
inline constexpr std::uint8_t ChallengeAnswerEnd = 0x0D;
inline constexpr std::uint8_t ChallengeKeyStart = 0x6B;
inline constexpr std::uint8_t ChallengeKeyStep = 0x3D;
inline constexpr int ChallengeKeyPasses = 9;

constexpr std::array<std::uint8_t, 12> ChallengeAnswer(
    const std::array<std::uint8_t, 8>& challenge) {
    std::array<std::uint8_t, 8> b = challenge;
    std::uint8_t key = ChallengeKeyStart;
    for (int pass = 0; pass < ChallengeKeyPasses; ++pass)
        for (std::uint8_t& x : b) {
            const auto swapped = static_cast<std::uint8_t>((x << 4) | (x >> 4));
            x = static_cast<std::uint8_t>(swapped + key);
            key = static_cast<std::uint8_t>(RotateLeft8(x) + ChallengeKeyStep);
        }
    std::array<std::uint8_t, 12> a{};
    for (std::size_t i = 0; i < 3; ++i) a[i] = static_cast<std::uint8_t>(ChallengeAnswerHead[i]);
    for (std::size_t i = 0; i < 8; ++i) a[3 + i] = b[i];
    a[11] = ChallengeAnswerEnd;
    return a;
}

// Codes 95 and 129 get each answer byte in its own 8-byte frame through the
// gateway: the header, the byte, and the byte plus ChallengeFrameCheckAdd
// rotated left by one bit.
inline constexpr std::string_view ChallengeFrameHeader{
    "\x7E"
    "CHL\x03\x01"};
inline constexpr std::uint8_t ChallengeFrameCheckAdd = 0x5C;
constexpr std::array<std::uint8_t, 8> ChallengeFrame(std::uint8_t b) {
    std::array<std::uint8_t, 8> f{};
    for (std::size_t i = 0; i < 6; ++i) f[i] = static_cast<std::uint8_t>(ChallengeFrameHeader[i]);
    f[6] = b;
    f[7] = RotateLeft8(static_cast<std::uint8_t>(b + ChallengeFrameCheckAdd));
    return f;
}

// The phrase16 of a device code; empty when the code has none. Codes 63 and
// 64 send theirs without the speed word (EntryPhrasePlain16).
constexpr std::string_view EntryPhrase16(std::uint16_t code) {
    for (const EntryPhrase* e : {RowFor(EntryPhrases16, code), RowFor(EntryPhrasesSerial16, code),
                                 RowFor(FamilyPhrases16, code), RowFor(EntryPhrasesAudio16, code)})
        if (e) return e->phrase;
    return EntryPhrasePlain16(code);
}

// The name16 of a device code (or entry code 30199); nullptr when it has none.
constexpr const EntryName* EntryName16(std::uint16_t code) {
    for (const EntryName* e : {RowFor(EntryNames8, code), RowFor(EntryNamesSerial8, code),
                               RowFor(KeypadBusNames8, code)})
        if (e) return e;
    return nullptr;
}
// ---- Seed exchange -----------------------------------------------------------

// The initial key of the seed exchange: the boot loaders that agree a fresh
// scrambler key take the tool's seed message scrambled with this key.
inline constexpr std::uint32_t SeedExchangeKey = 0x7A3B91C5u;

// ---- Region unlock and serial-number guard -----------------------------------

// The region record a boot loader keeps: "REG", eight value bytes, 0xAA.
inline constexpr std::string_view RegionRecordHead = "REG";
inline constexpr std::uint8_t RegionRecordEnd = 0xAA;
inline constexpr std::size_t RegionRecordLength = 12;
// The command byte that reads (alone) and writes (with record and response)
// the region.
inline constexpr std::uint8_t RegionCommand = 0xDD;

// The response to a region-write challenge. The boot loader sends four
// challenge bytes after every region write and takes the next write only
// with this function of its last challenge; the tool computes the same.
inline constexpr std::uint32_t RegionUnlockSeed = 0xA5C396E1u;
constexpr std::uint32_t RegionUnlock(std::uint32_t challenge) {
    std::uint32_t x = challenge ^ RegionUnlockSeed;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// ---- USB modules: switch commands and boot phrases ----------------------------

// The commands that switch a USB module from its firmware into its boot
// loader, sent as one framed message: 13 bytes for the USB serial modules
// (43, 87, 96, 98, 130) and the HID modules 131, 141, 142 and 144, one byte
// for 105 and four for 262. Each module restarts on USB after it.
struct UsbCommand {
    std::uint16_t code;
    std::string_view bytes;
};
inline constexpr std::array<UsbCommand, 11> UsbSwitchCommands{{
    {43, "USB>ISP:ETH-A"},
    {87, "USB>ISP:ETH-B"},
    {96, "USB>ISP:GSM-C"},
    {98, "USB>ISP:GSM-D"},
    {130, "USB>ISP:LTE-E"},
    {131, "HID>ISP:ETH-2"},
    {141, "HID>ISP:KBD-1"},
    {142, "HID>ISP:KBD-2"},
    {144, "HID>ISP:GW-22"},
    {105, "\xA5"},
    {262, "ISP!"},
}};
namespace detail {
constexpr bool UsbCommandsSized() {
    for (const UsbCommand& c : UsbSwitchCommands) {
        const std::size_t want = c.code == 105 ? 1 : c.code == 262 ? 4 : 13;
        if (c.bytes.size() != want) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::UsbCommandsSized(), "switch commands: 13 bytes, 1 for 105, 4 for 262");

// The switch command of a USB module; empty when the code has none.
constexpr std::string_view UsbSwitchCommand(std::uint16_t code) {
    for (const UsbCommand& c : UsbSwitchCommands)
        if (c.code == code) return c.bytes;
    return {};
}

// The 18-byte boot phrase of the USB boot stage (codes 131 and 144 over HID,
// 99 on its USB serial port): the stage answers it with the ready mark '?'.
inline constexpr std::array<UsbCommand, 3> UsbBootPhrases{{
    {99, "ISP:USB-BOOT/099\xF3\xFF"},
    {131, "ISP:USB-BOOT/131\xF3\xFF"},
    {144, "ISP:USB-BOOT/144\xF3\xFF"},
}};
namespace detail {
constexpr bool UsbPhrasesAre18() {
    for (const UsbCommand& c : UsbBootPhrases)
        if (c.bytes.size() != 18) return false;
    return true;
}
}  // namespace detail
static_assert(detail::UsbPhrasesAre18(), "every USB boot phrase is 18 bytes long");

// The text that sends a USB module's firmware into its boot loader.
inline constexpr std::string_view StartIspText = "Start ISP mode\r\n";

constexpr std::string_view UsbBootPhrase(std::uint16_t code) {
    for (const UsbCommand& c : UsbBootPhrases)
        if (c.code == code) return c.bytes;
    return {};
}

// ---- Serial number and default settings --------------------------------------

// The firmware's default-settings exchange (after the update, at the
// firmware's speed): the tool asks, the firmware says it is ready, the tool
// sends the restore, and the firmware answers a text beginning
// DefaultsDoneHead.
inline constexpr std::string_view DefaultsQuery = "$029D\r\n";
inline constexpr std::string_view DefaultsReady = "$8295\r\n";
inline constexpr std::string_view DefaultsRestore = "$0FFF009D\r\n";
inline constexpr std::string_view DefaultsDoneHead = "$8F";

// The serial-number exchange: the query, the head of the write record
// ("#!" S ~S G' CR), the head of every answer, the firmware's acknowledgement
// of a write, and the mask of the 24-bit serial number and its complement.
inline constexpr std::string_view SerialQuery = "#?\r";
inline constexpr std::string_view SerialWriteHead = "#!";
inline constexpr std::string_view SerialAnswerHead = "#+";
inline constexpr std::string_view SerialWriteAck = "#+\r";
inline constexpr std::uint32_t SerialComplementMask = 0xFFFFFF;

// The guard G' a device takes with a new serial number, from the guard G it
// reported with the old one: a fixed mix of the 32 bits of G.
inline constexpr std::uint32_t SerialGuardSeed = 0x3C6EF372u;
constexpr std::uint32_t SerialGuardNext(std::uint32_t g) {
    std::uint32_t x = g ^ SerialGuardSeed;
    x = (x << 7 | x >> 25) * 0x27D4EB2Fu;
    x ^= x >> 15;
    x *= 0x165667B1u;
    x ^= x >> 13;
    return x;
}

}  // namespace isp::dc
