// isp-sim's command line and JSON settings: every value bounded, every bad
// one an error that names it, options winning over the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/chip_registers.h"
#include "tools/isp_sim_options.h"

namespace isp::sim {
namespace {

// Puts the program's name in front, as a real command line has it, so that the tests list just the
// options.
OptionsResult Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "isp-sim");
    std::vector<const char*> argv;
    // The pointers refer to the strings in args, so the name has to be inserted before this loop
    // and args must not change until the parser returns.
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseSimOptions(static_cast<int>(argv.size()), argv.data());
}

// The first two pairs of option bytes and complements.
std::array<std::uint8_t, 4> FirstPairs(const std::array<std::uint8_t, 14>& pairs) {
    // The array holds each option byte followed by its complement, so these four are byte,
    // complement, byte, complement.
    return {pairs[0], pairs[1], pairs[2], pairs[3]};
}

TEST(SimOptions, OptionsFillTheDevice) {
    const auto r = Parse({"--code",
                          "58",
                          "--layout",
                          "8523",
                          "--version-shape",
                          "Y",
                          "--loader-version",
                          "5.01",
                          "--reported-code",
                          "0x131",
                          "--refuse",
                          "2",
                          "--refuse-key-offers",
                          "4",
                          "--garble-every",
                          "9",
                          "--ready-text",
                          "ISP ready",
                          "--silent",
                          "--once",
                          "--option-registers",
                          "A682",
                          "--report-language",
                          "4",
                          "--seed-greeting-broken",
                          "--seed-reply-short"});
    // A parse error ends the test here, since the fields checked below would say nothing after it.
    ASSERT_TRUE(r.error.empty()) << r.error;
    const DeviceConfig& d = r.run.device;
    EXPECT_EQ(d.deviceCode, 58);
    EXPECT_EQ(d.layout, 8523u);
    EXPECT_EQ(d.versionShape, VersionShape::Y);
    EXPECT_EQ(d.loaderVersion, "5.01");
    // Numbers may be given in hex with 0x; the message text of a bad one repeats it as typed, as
    // other tests here show.
    EXPECT_EQ(d.reportedCode, 0x131);
    EXPECT_EQ(d.faults.refuseNext, 2u);
    EXPECT_EQ(d.faults.refuseKeyOffers, 4u);
    EXPECT_EQ(d.faults.garbleEvery, 9u);
    EXPECT_EQ(d.faults.readyText, "ISP ready");
    EXPECT_TRUE(d.faults.silent);
    // Two digits make a byte, in the order written, and no 0x is expected in front.
    EXPECT_EQ(d.optionRegisters, (std::array<std::uint8_t, 2>{0xA6, 0x82}));
    EXPECT_EQ(d.faults.tagLanguage, 4);
    EXPECT_TRUE(d.seedFaults.brokenGreeting);
    EXPECT_TRUE(d.seedFaults.shortReply);
    EXPECT_TRUE(r.run.once);
    // Not given on the command line, so it keeps its default.
    EXPECT_FALSE(r.run.baudThrottle);
}

TEST(SimOptions, BadValuesAreNamed) {
    // The whole message is compared, so a change of wording, of a limit or of the quoted value
    // breaks a case. Several values have the right length but a wrong character: -1112233445566
    // has 14 characters, yet the minus is not a hex digit. Others have good digits in a wrong
    // number, such as 66 where 64 is the most, or three where bytes need pairs.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--layout", "5"}, "--layout: \"5\" is not one of the 28 payload lengths"},
        {{"--code", "70000"}, "--code: \"70000\" is not a number from 1 to 65535"},
        {{"--refuse", "-1"}, "--refuse: \"-1\" is not a number from 0 to 1000000"},
        {{"--erase-ms", "12abc"}, "--erase-ms: \"12abc\" is not a number from 0 to 86400000"},
        {{"--version-shape", "X"}, "--version-shape: \"X\" is not old, v, W, Y or V"},
        {{"--option-registers", "AE8"}, "--option-registers: \"AE8\" is not 4 hex digits"},
        {{"--flash", "/nonexistent/flash.bin"}, "--flash: cannot open /nonexistent/flash.bin"},
        {{"--region", "g"}, "--region: \"g\" is not G, N, J or 16 hex digits"},
        {{"--region", "01000000000000"},
         "--region: \"01000000000000\" is not G, N, J or 16 hex digits"},
        {{"--region", "010000000000000Z"},
         "--region: \"010000000000000Z\" is not G, N, J or 16 hex digits"},
        {{"--region-record", ""}, "--region-record: \"\" is not 2 to 64 hex digits"},
        {{"--region-record", std::string(66, 'A')},
         "--region-record: \"" + std::string(66, 'A') + "\" is not 2 to 64 hex digits"},
        {{"--region-record", "ABC"}, "--region-record: \"ABC\" is not 2 to 64 hex digits"},
        {{"--region-seed", "0"}, "--region-seed: \"0\" is not a number from 1 to 4294967295"},
        {{"--option-bytes", "00112233445566FF"},
         "--option-bytes: \"00112233445566FF\" is not 14 or 28 hex digits"},
        {{"--option-bytes", "-1112233445566"},
         "--option-bytes: \"-1112233445566\" is not 14 or 28 hex digits"},
        {{"--w1-bytes", "01F8"}, "--w1-bytes: \"01F8\" is not 6 hex digits"},
        {{"--w2-bytes", "D902FFFFFFFCFF"}, "--w2-bytes: \"D902FFFFFFFCFF\" is not 12 hex digits"},
        {{"--option-bad-check-every", "1000001"},
         "--option-bad-check-every: \"1000001\" is not a number from 0 to 1000000"},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(Parse(args).error, error);
}

TEST(SimOptions, FirmwareServicesAndTheirFaults) {
    const auto r = Parse({"--code", "118", "--firmware-baud", "19200", "--serial", "0", "--guard",
                          "0xCAFEF00D", "--serial-reads-differ", "2", "--serial-bad-complement",
                          "--serial-write-unanswered", "--ignore-defaults"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    const DeviceConfig& d = r.run.device;
    EXPECT_EQ(d.firmwareBaud, 19200u);
    // Zero is a valid serial number and must not be taken for a missing one.
    EXPECT_EQ(d.serialNumber, 0u);
    EXPECT_EQ(d.serialGuard, 0xCAFEF00Du);
    EXPECT_EQ(d.faults.serialReadsDiffer, 2u);
    EXPECT_TRUE(d.faults.serialBadComplement);
    EXPECT_TRUE(d.faults.serialWriteUnanswered);
    EXPECT_TRUE(d.faults.defaultsIgnored);
    // 0x1000000 is 16777216, one more than fits into the 24 bits of a serial number.
    EXPECT_EQ(Parse({"--serial", "0x1000000"}).error,
              "--serial: \"0x1000000\" is not a number from 0 to 16777215");
    // Without the option the speed stays unset, which leaves FirmwareBaudOf to choose it by the
    // code.
    EXPECT_FALSE(Parse({}).run.device.firmwareBaud.has_value());
}

TEST(SimOptions, RegionAndOptionRegistersFillTheChip) {
    const auto r = Parse({"--region", "N", "--region-seed", "0x1234", "--unprotected", "--w1-bytes",
                          "00F812", "--w2-bytes", "AA00FFFFFFFF", "--region-alternates",
                          "--options-change", "--option-bad-check-every", "3"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    const DeviceConfig& d = r.run.device;
    // The letter N stands for eight region bytes, and RegionRecordOf turns them into the record
    // that the chip holds; G and J below work the same way.
    EXPECT_EQ(d.regionRecord, RegionRecordOf({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(d.regionSeed, 0x1234u);
    // The option is a bare flag that turns a setting off, so it is the false that proves it was
    // read.
    EXPECT_FALSE(d.readoutProtected);
    EXPECT_EQ(d.w1Bytes, (std::array<std::uint8_t, 3>{0x00, 0xF8, 0x12}));
    EXPECT_EQ(d.w2Bytes, (std::array<std::uint8_t, 6>{0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(d.faults.regionAlternates);
    EXPECT_TRUE(d.faults.optionsChange);
    EXPECT_EQ(d.faults.optionBadCheckEvery, 3u);
    EXPECT_FALSE(d.optionPairs.has_value());  // the image's, unless given

    // Besides the letters, 16 hex digits give the eight region bytes directly, in the order
    // written; lower-case digits are accepted too.
    const std::vector<std::pair<std::string, std::array<std::uint8_t, 8>>> regions{
        {"G", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"J", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"123456789abcdef0", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}}};
    for (const auto& [text, value] : regions)
        EXPECT_EQ(Parse({"--region", text}).run.device.regionRecord, RegionRecordOf(value)) << text;
    // The record itself is given here, so its bytes are stored as they stand, without
    // RegionRecordOf: 52 45 47 are the letters REG.
    EXPECT_EQ(Parse({"--region-record", "52454701AA"}).run.device.regionRecord,
              (std::vector<std::uint8_t>{'R', 'E', 'G', 0x01, 0xAA}));

    // 14 digits: the option bytes, complements made good; 28: pairs as stored.
    const auto seven = Parse({"--option-bytes", "20FE0102030405"}).run.device.optionPairs;
    ASSERT_TRUE(seven.has_value());
    // The bytes 20 and FE get their complements DF and 01, so the seven bytes given fill all 14
    // places.
    EXPECT_EQ(FirstPairs((*seven)), (std::array<std::uint8_t, 4>{0x20, 0xDF, 0xFE, 0x01}));
    // Here every second byte is 00, which is not the complement of the byte before it. The pairs
    // must be kept like that, so that a chip with bad complements can be set up.
    const auto stored =
        Parse({"--option-bytes", "2000010002000300040005000600"}).run.device.optionPairs;
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(FirstPairs((*stored)), (std::array<std::uint8_t, 4>{0x20, 0x00, 0x01, 0x00}));
}

TEST(SimOptions, HelpNamesTheChipSettings) {
    ::testing::internal::CaptureStdout();
    // The parser prints the help itself, so its output is captured, and the capture ends before
    // the first check.
    const auto r = Parse({"--help"});
    const std::string help = ::testing::internal::GetCapturedStdout();
    // Help is no error, but the caller is told to end instead of starting a device.
    EXPECT_TRUE(r.exitNow);
    // The space after --region matters: without it, --region-record would satisfy the search and a
    // missing --region would go unnoticed.
    for (const char* name : {"--region ", "--region-record", "--region-seed", "--unprotected",
                             "--option-bytes", "--w1-bytes", "--w2-bytes", "--region-alternates",
                             "--options-change", "--option-bad-check-every"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

// A command line that cannot be used is named on one line, for the usage
// exit code; --help and --version end the run well.
TEST(SimOptions, CommandLineFaultsAreOneLineAndHelpEndsWell) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> faults{
        {{"--bogus"}, "The following argument was not expected: --bogus (isp-sim --help)"},
        {{"--code"}, "--code: 1 required N missing (isp-sim --help)"},
        {{"--code", "x"}, "--code: \"x\" is not a number from 1 to 65535"},
    };
    for (const auto& [args, error] : faults) {
        const auto r = Parse(args);
        EXPECT_FALSE(r.exitNow) << args.front();
        EXPECT_EQ(r.error, error);
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << args.front();
    }
    for (const char* word : {"--version", "--help"}) {
        ::testing::internal::CaptureStdout();
        const auto r = Parse({word});
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r.exitNow) << word;
        EXPECT_EQ(r.exitCode, 0) << word;
        EXPECT_TRUE(r.error.empty()) << word;
        EXPECT_NE(text.find("isp-sim"), std::string::npos) << word;
    }
}

// Where --link may put the port: a free name or an old link in an existing
// folder, never over anything else.
TEST(SimOptions, LinkPathAndUsbAbsence) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "sim_link";
    // Clears what an earlier run left behind; create_symlink below throws if the name is already
    // there.
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "keep";
    // The target exists and is not a link, so the case is accepted just when the parser looks at
    // the link itself and does not follow it.
    fs::create_symlink("/dev/null", dir / "old-link");
    const std::string d = dir.string();
    struct Case {
        std::string path;
        std::string error;  // "" = taken
    };
    // The name must be free or a link, and its parent must be a folder: none/port fails because
    // the parent is missing, file/port because the parent is a file. The last path is a slash and
    // 1024 characters, 1025 in all and so one too long.
    const std::vector<Case> cases{
        {d + "/port", ""},
        {d + "/old-link", ""},
        {d + "/file", "--link: " + d + "/file exists and is not a symbolic link"},
        {d + "/folder", "--link: " + d + "/folder exists and is not a symbolic link"},
        {d + "/none/port", "--link: " + d + "/none is not a folder"},
        {d + "/file/port", "--link: " + d + "/file is not a folder"},
        {"", "--link: the path must have 1 to 1024 characters"},
        {"/" + std::string(1024, 'x'), "--link: the path must have 1 to 1024 characters"},
    };
    for (const Case& c : cases) {
        const auto r = Parse({"--link", c.path});
        EXPECT_EQ(r.error, c.error) << c.path;
        // A refused path must not be left in the result, where a caller could still put a link
        // there.
        EXPECT_EQ(r.run.link, c.error.empty() ? c.path : "") << c.path;
    }
    // Leaving the option out gives an empty link without an error, unlike the empty path given on
    // purpose above.
    EXPECT_EQ(Parse({}).run.link, "");
    EXPECT_EQ(Parse({}).run.device.usbGoneMs, 1500u);
    EXPECT_EQ(Parse({"--usb-gone-ms", "800"}).run.device.usbGoneMs, 800u);
    EXPECT_EQ(Parse({"--usb-gone-ms", "60001"}).error,
              "--usb-gone-ms: \"60001\" is not a number from 0 to 60000");
}

TEST(SimOptions, JsonKeysAreTheOptionNamesAndOptionsWin) {
    const std::string path = ::testing::TempDir() + "sim_config.json";
    {
        // The inner block closes the file, so that its text is written out before Parse opens it.
        std::ofstream f(path);
        // The values come in mixed forms on purpose: numbers appear bare and as a string, and
        // options that take no value on the command line are given as true.
        f << R"({"code": 5, "layout": "32772", "erase-ms": 900, "silent": true, "ready-text": "x",)"
          << R"( "region": "G", "unprotected": true})";
    }
    const auto r = Parse({"--config", path, "--code", "6"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.run.device.deviceCode, 6);
    EXPECT_EQ(r.run.device.layout, 32772u);
    EXPECT_EQ(r.run.device.eraseMs, 900u);
    EXPECT_TRUE(r.run.device.faults.silent);
    EXPECT_EQ(r.run.device.regionRecord, RegionRecordOf({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(r.run.device.readoutProtected);
}

TEST(SimOptions, BadJsonIsNamed) {
    // Faults in the file's form are reported under --config. A value of a usable type that the
    // option cannot take is reported under the option's own name, as on the command line.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[1,2]", "--config: not a JSON object"},
        {"{\"code\": ", "--config: not a JSON object"},
        {R"({"colour": 1})", "--config: unknown key \"colour\""},
        {R"({"code": 1.5})", "--config: \"code\" must be a string, a whole number or true/false"},
        {R"({"silent": "maybe"})", "--silent: \"maybe\" is not true or false"},
    };
    for (const auto& [text, error] : cases) {
        // New options for every case, so that nothing applied from one text reaches the next.
        RunOptions run;
        std::string e;
        EXPECT_FALSE(ApplyJson(text, run, e)) << text;
        EXPECT_EQ(e, error) << text;
    }
}

TEST(SimOptions, ExpandersMakeAPanel) {
    const auto r =
        Parse({"--layout", "63428", "--expanders", "5:193:1.02,7:195,12:201:2.01.007",
               "--expander-conflict", "7", "--expander-late", "12", "--expander-silent", "5"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.run.expanders.size(), 3u);
    EXPECT_EQ(r.run.expanders[1].version, "1.00");
    std::string error;
    const auto bus = BusConfigOf(r.run, error);
    ASSERT_TRUE(bus) << error;
    struct Want {
        std::uint16_t address, code;
        bool late, blank, silent;
    };
    const std::vector<Want> want{{5, 193, false, false, true},
                                 {7, 195, false, false, false},
                                 {7, 195, false, true, false},
                                 {12, 201, true, false, false}};
    ASSERT_EQ(bus->expanders.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ExpanderSpec& e = bus->expanders[i];
        EXPECT_EQ(e.address, want[i].address) << i;
        EXPECT_EQ(e.device.deviceCode, want[i].code) << i;
        EXPECT_EQ(e.late, want[i].late) << i;
        EXPECT_EQ(e.silent, want[i].silent) << i;
        EXPECT_EQ(e.device.flash.empty(), want[i].blank) << i;
        EXPECT_EQ(e.device.layout, 63428u) << i;
    }

    const std::vector<std::pair<std::vector<std::string>, std::string>> bad{
        {{"--expanders", "5"}, "--expanders: \"5\" is not ADDR:CODE[:VERSION],..."},
        {{"--expanders", "1024:193"}, "--expanders: \"1024:193\" is not ADDR:CODE[:VERSION],..."},
        {{"--expanders", "5:193:"}, "--expanders: \"5:193:\" is not ADDR:CODE[:VERSION],..."},
        {{"--expanders", "5:193,"}, "--expanders: \"5:193,\" is not ADDR:CODE[:VERSION],..."},
        {{"--expander-late", "3,x"}, "--expander-late: \"3,x\" is not ADDR[,ADDR...]"},
    };
    for (const auto& [args, e] : bad) EXPECT_EQ(Parse(args).error, e);

    // An address named for a conflict or a late answer must hold an expander.
    for (const char* option : {"--expander-conflict", "--expander-late", "--expander-silent"}) {
        const auto q = Parse({"--layout", "63428", "--expanders", "5:193", option, "9"});
        ASSERT_TRUE(q.error.empty()) << q.error;
        EXPECT_FALSE(BusConfigOf(q.run, error)) << option;
        EXPECT_EQ(error, std::string(option) + " 9: no expander there");
    }
}

}  // namespace
}  // namespace isp::sim
