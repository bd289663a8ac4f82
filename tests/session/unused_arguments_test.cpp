/*
 * Checks the messages UnusedArguments gives for command-line words that would have no effect. Each
 * case starts from the facts of one device that accepts everything, changes a few of them and
 * lists the exact messages expected, where an empty list means that every word counts. The cases
 * cover malformed values, limits of the range, and words the device or its firmware cannot use.
 */
#include "session/unused_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp {
namespace {

// Each word the session would pass over in silence is named.
TEST(UnusedArguments, EveryWordThatWouldChangeNothingIsNamed) {
    // Held apart from the table because of its length; one case uses it.
    const std::string noMarker =
        "SetSN=77: the service marker file is missing, so the serial number is only read";
    struct Case {
        const char* what;
        ArgumentFacts facts;
        std::vector<std::string> messages;
    };
    ArgumentFacts serial;  // a code-118 module, marker present
    serial.deviceCode = 118;
    serial.deviceName = "Module 118";
    serial.serviceMarker = true;
    // Takes the facts by value, so a case changes its own copy and `serial` stays the common
    // starting point.
    const auto with = [](ArgumentFacts f, auto change) {
        change(f);
        return f;
    };
    const Case cases[] = {
        {"all used",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTO", "REG=G=", "SetSN=77"};
              }),
         {}},
        {"region of 16 hex digits",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTO", "REG=0100000000000000="};
              }),
         {}},
        {"bad region",
         with(serial,
              [](ArgumentFacts& f) {
                  // The value has the right length of 16, so the single 'g' is what makes it
                  // wrong.
                  f.args = {"3", "AUTO", "REG=0100000000000g00="};
              }),
         {"REG=0100000000000g00=: not a region (REG= with 16 upper-case hexadecimal digits and "
          "\"=\", or REG=G=, REG=N=, REG=J=)"}},
        {"region letter unknown",
         with(serial,
              [](ArgumentFacts& f) {
                  // The keyword is recognised in lower case too, and the message repeats the word
                  // as it was typed.
                  f.args = {"3", "AUTO", "reg=X="};
              }),
         {"reg=X=: not a region (REG= with 16 upper-case hexadecimal digits and \"=\", or "
          "REG=G=, REG=N=, REG=J=)"}},
        {"serial number 0",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTO", "SetSN=0"};
              }),
         {"SetSN=0: not a serial number (SetSN, or SetSN=n with n from 1 to 1048575)"}},
        {"serial number too large",
         with(serial,
              [](ArgumentFacts& f) {
                  // One above the limit: 1048575 is 2^20 - 1, the largest number that fits in 20
                  // bits. A later case shows that the limit itself is accepted.
                  f.args = {"3", "AUTO", "SetSN=1048576"};
              }),
         {"SetSN=1048576: not a serial number (SetSN, or SetSN=n with n from 1 to 1048575)"}},
        {"largest serial number",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTO", "SetSN=1048575"};
              }),
         {}},
        {"device without a serial number",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTO", "SetSN=77"};
                  // The code and the name change together, since the message names the device.
                  f.deviceCode = 1;
                  f.deviceName = "Keypad KP-110";
              }),
         {"SetSN=77: Keypad KP-110 has no serial number"}},
        {"without the marker",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTO", "SetSN=77"};
                  f.serviceMarker = false;
              }),
         {noMarker}},
        {"several programs: the device is not known yet",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTODEFAULT", "SetSN=77"};
                  // Code 0 means the device is still open, so neither the serial number nor the
                  // defaults can be called unused yet.
                  f.deviceCode = 0;
                  f.restoreDefaults = true;
              }),
         {}},
        {"defaults for a device without them",
         with(serial,
              [](ArgumentFacts& f) {
                  f.args = {"3", "AUTODEFAULT"};
                  f.restoreDefaults = true;
                  // The message quotes this text, because whether defaults exist is reported for
                  // the device together with its firmware.
                  f.fileVersionText = "2.09 2026-11-20";
              }),
         {"AUTODEFAULT: Module 118 with firmware 2.09 2026-11-20 has no default settings to "
          "restore"}},
    };
    // Compares whole lists, so an extra message, a missing one or a different order fails the
    // case.
    for (const auto& c : cases) EXPECT_EQ(UnusedArguments(c.facts), c.messages) << c.what;
}

}  // namespace
}  // namespace isp
