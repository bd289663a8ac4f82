// isp-sim's command line and JSON settings: every value bounded, every bad
// one an error that names it, options winning over the file.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/isp_sim_options.h"

namespace isp::sim {
namespace {

OptionsResult Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "isp-sim");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ParseSimOptions(static_cast<int>(argv.size()), argv.data());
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
                          "--garble-every",
                          "9",
                          "--ready-text",
                          "ISP ready",
                          "--silent",
                          "--once",
                          "--option-registers",
                          "A682",
                          "--report-language",
                          "4"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    const DeviceConfig& d = r.run.device;
    EXPECT_EQ(d.deviceCode, 58);
    EXPECT_EQ(d.layout, 8523u);
    EXPECT_EQ(d.versionShape, VersionShape::Y);
    EXPECT_EQ(d.loaderVersion, "5.01");
    EXPECT_EQ(d.reportedCode, 0x131);
    EXPECT_EQ(d.faults.refuseNext, 2u);
    EXPECT_EQ(d.faults.garbleEvery, 9u);
    EXPECT_EQ(d.faults.readyText, "ISP ready");
    EXPECT_TRUE(d.faults.silent);
    EXPECT_EQ(d.optionRegisters, (std::array<std::uint8_t, 2>{0xA6, 0x82}));
    EXPECT_EQ(d.faults.tagLanguage, 4);
    EXPECT_TRUE(r.run.once);
    EXPECT_FALSE(r.run.baudThrottle);
}

TEST(SimOptions, BadValuesAreNamed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--layout", "5"}, "--layout: \"5\" is not one of the 28 payload lengths"},
        {{"--code", "70000"}, "--code: \"70000\" is not a number from 1 to 65535"},
        {{"--refuse", "-1"}, "--refuse: \"-1\" is not a number from 0 to 1000000"},
        {{"--erase-ms", "12abc"}, "--erase-ms: \"12abc\" is not a number from 0 to 86400000"},
        {{"--version-shape", "X"}, "--version-shape: \"X\" is not old, v, W, Y or V"},
        {{"--option-registers", "AE8"}, "--option-registers: \"AE8\" is not 4 hex digits"},
        {{"--flash", "/nonexistent/flash.bin"}, "--flash: cannot open /nonexistent/flash.bin"},
    };
    for (const auto& [args, error] : cases) EXPECT_EQ(Parse(args).error, error);
}

TEST(SimOptions, JsonKeysAreTheOptionNamesAndOptionsWin) {
    const std::string path = ::testing::TempDir() + "sim_config.json";
    {
        std::ofstream f(path);
        f << R"({"code": 5, "layout": "32772", "erase-ms": 900, "silent": true, "ready-text": "x"})";
    }
    const auto r = Parse({"--config", path, "--code", "6"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.run.device.deviceCode, 6);
    EXPECT_EQ(r.run.device.layout, 32772u);
    EXPECT_EQ(r.run.device.eraseMs, 900u);
    EXPECT_TRUE(r.run.device.faults.silent);
}

TEST(SimOptions, BadJsonIsNamed) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[1,2]", "--config: not a JSON object"},
        {"{\"code\": ", "--config: not a JSON object"},
        {R"({"colour": 1})", "--config: unknown key \"colour\""},
        {R"({"code": 1.5})", "--config: \"code\" must be a string, a whole number or true/false"},
        {R"({"silent": "maybe"})", "--silent: \"maybe\" is not true or false"},
    };
    for (const auto& [text, error] : cases) {
        RunOptions run;
        std::string e;
        EXPECT_FALSE(ApplyJson(text, run, e)) << text;
        EXPECT_EQ(e, error) << text;
    }
}

}  // namespace
}  // namespace isp::sim
