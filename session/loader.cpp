#include "session/loader.h"

#include <algorithm>
#include <cstdio>

#include "firmware/catalogue.h"
#include "firmware/container.h"

namespace isp {

namespace {

constexpr std::string_view kFileReadError = "File read error";
constexpr std::string_view kCrLf = "\r\n";
// Older firmware of the SIM300/SIM900 modules drove the SIM300 only.
constexpr std::string_view kDualModem = "SIM300/SIM900";
constexpr std::string_view kDualModemFrom = "13 2012-03-01";

// Keeps the stored text and the window's label the same. ReadFiles builds its list lines from
// VersionText, so a label set only in the window would be absent from the list.
void SetLver(LoaderEnv& env, std::string_view text) {
    env.loader.VersionText = std::string(text);
    env.ui.SetVersionText(text);
}

void TraceLine(const LoaderEnv& env, const std::string& line) {
    if (env.trace != nullptr) env.trace->Line(line);
}

// Joins the two-line label into one: "NAME\r\n v1.23" becomes "NAME v1.23". Later line breaks
// stay.
std::string RemoveFirstCrLf(std::string s) {
    const auto at = s.find(kCrLf);
    if (at != std::string::npos) s.erase(at, kCrLf.size());
    return s;
}

std::string_view StatusName(LoadStatus s) {
    switch (s) {
        case LoadStatus::Ok:
            return "ok";
        case LoadStatus::BadLength:
            return "length names no layout";
        case LoadStatus::ShortRead:
            return "file ends inside the payload";
        case LoadStatus::BadChecksum:
            return "checksum mismatch";
    }
    return "?";
}

// Reads the image of a resource or an appended payload; false on any read or check failure.
// Sets `missing` when the appended payload does not exist.
bool LoadImage(LoaderEnv& env, std::string_view resourceName, std::int32_t length, bool& missing) {
    LoaderState& L = env.loader;
    SessionState& S = env.session;
    missing = false;
    S.CardAddress = 255;
    if (!resourceName.empty()) {
        S.DeviceCode = 0;
        SetLver(env, "");
        L.LoadedFileName.clear();
        const LayoutInfo* layout =
            length > 0 ? ClassifyLength(static_cast<std::uint32_t>(length)) : nullptr;
        if (layout == nullptr) {
            TraceLine(env, "resource " + std::string(resourceName) + ": length names no layout");
            return false;
        }
        const auto bytes = env.inputs.resources ? env.inputs.resources(resourceName) : std::nullopt;
        if (!bytes) {
            TraceLine(env, "resource " + std::string(resourceName) + ": not found");
            return false;
        }
        if (!UnscrambleAndCheck(*bytes, *layout, L.FirmwareImage)) {
            TraceLine(env,
                      "resource " + std::string(resourceName) + ": short or checksum mismatch");
            return false;
        }
        L.ImageLayout = layout;
        return true;
    }

    L.LoadProblem.clear();
    auto file = OpenFileReader(env.inputs.executablePath);
    if (!file) {
        L.LoadProblem = "cannot open " + env.inputs.executablePath;
        TraceLine(env, L.LoadProblem);
        return false;
    }
    const PayloadLocation where = FindPayload(*file, ScanStart(*file), S.ProgramIndex);
    if (where.status == FindStatus::Missing) {
        missing = true;
        return false;
    }
    S.DeviceCode = 0;
    L.FileDeviceCode = 0;
    SetLver(env, "");
    LoaderState::KeptImage& kept = L.KeptFirst;
    if (S.ProgramIndex == 1 && kept.layout != nullptr && kept.position == where.position &&
        kept.length == where.length) {
        std::copy(kept.bytes.begin(), kept.bytes.end(), L.FirmwareImage.begin());
        L.ImageLayout = kept.layout;
        kept = {};
        return true;
    }
    const LayoutInfo* layout = nullptr;
    const LoadStatus st = LoadPayload(*file, where, L.FirmwareImage, layout);
    if (st != LoadStatus::Ok) {
        L.LoadProblem = "payload " + std::to_string(S.ProgramIndex) + " (length " +
                        std::to_string(where.length) +
                        ") is damaged: " + std::string(StatusName(st));
        TraceLine(env, L.LoadProblem);
        return false;
    }
    L.ImageLayout = layout;
    if (L.KeepFirst && S.ProgramIndex == 1) {
        const auto image =
            std::span<const std::uint8_t>(L.FirmwareImage).first(layout->imageLength);
        kept.bytes.assign(image.begin(), image.end());
        kept.position = where.position;
        kept.length = where.length;
        kept.layout = layout;
    }
    return true;
}

// The version of the loaded image: its tag, with the fingerprint fallback of the
// classic layouts.
void ParseLoadedTag(LoaderEnv& env) {
    // Needs a successful LoadImage first, as the layout is dereferenced without a test.
    LoaderState& L = env.loader;
    const ImageVersion v = ReadImageVersion(L.FirmwareImage, *L.ImageLayout);
    L.FileVersion = v.record;
    L.FileDeviceCode = v.deviceType;
    L.FileLanguage = v.language;
    if (v.clock24) env.session.FileClock24 = *v.clock24;
}

bool Offered(const std::vector<ChoiceLine>& lines, int number) {
    return std::any_of(lines.begin(), lines.end(),
                       [number](const ChoiceLine& l) { return l.number == number; });
}

// The version text of the label (" v1.23"; "???" for an unknown program);
// a tagged program names the device.
std::string VersionTextOf(LoaderEnv& env, TagKind kind) {
    const LoaderState& L = env.loader;
    if (kind == TagKind::Fingerprint)
        return " v" + std::string(RecordText(L.FileVersion).substr(0, 4));
    if (kind == TagKind::Tagged) {
        // Other kinds leave the 0 set by LoadImage, which is what makes AskDeviceWhenUnknown ask.
        env.session.DeviceCode = L.FileDeviceCode;
        return " v" + std::string(RecordText(L.FileVersion));
    }
    return "???";
}

// The service override of the file's device type: OVERWRITE as the first
// argument, with the service marker present.
void ApplyServiceOverride(LoaderEnv& env) {
    SessionState& S = env.session;
    S.ConflictOverride = false;
    if (env.inputs.args.empty() || !env.inputs.testModeMarker) return;
    std::string first = env.inputs.args.front();
    for (char& c : first)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (first != "OVERWRITE") return;
    // Replaces the code taken from the tag. If ManualDeviceCode is 0, AskDeviceWhenUnknown runs
    // its question next and stores the answer, which later loads then use here.
    S.DeviceCode = env.loader.ManualDeviceCode;
    S.ConflictOverride = true;
}

// The user names the device when the program does not. False on Cancel
// (the program stays loaded, without a device type).
bool AskDeviceWhenUnknown(LoaderEnv& env) {
    SessionState& S = env.session;
    if (S.DeviceCode != 0) return true;
    // An automatic run asks nobody: the device the user named earlier in this
    // run counts, and without one nothing can be programmed.
    if (S.AutoMode) {
        if (env.loader.ManualDeviceCode == 0) return false;
        S.DeviceCode = env.loader.ManualDeviceCode;
        return true;
    }
    const std::vector<ChoiceLine> lines = ChooseDeviceList();
    std::optional<int> chosen;
    do {
        chosen = env.ui.Choose("Choose device",
                               "Unknown program in file. Please choose device to continue.", lines);
        if (!chosen) return false;
    } while (!Offered(lines, *chosen));
    // The line number is the device code itself. The loop has let through only listed numbers, so
    // the narrowing starts from an offered value.
    S.DeviceCode = static_cast<std::uint16_t>(*chosen);
    env.loader.ManualDeviceCode = S.DeviceCode;
    return true;
}

// The display text: name, line break, version; the dual modem's second
// modem only from the version that has it. An unknown code becomes 0.
std::string DisplayText(LoaderEnv& env, const std::string& versionText, TagKind kind) {
    const LoaderState& L = env.loader;
    std::string display =
        DeviceDisplayName(env.session.DeviceCode) + std::string(kCrLf) + versionText;
    while (!display.empty() && display.back() == ' ') display.pop_back();
    const auto dual = display.find(kDualModem);
    if (dual != std::string::npos && kind == TagKind::Tagged) {
        // The minimum keeps substr from throwing on a record under four characters; the empty rest
        // then sorts as older.
        const std::string_view since =
            L.FileVersion.view().substr(std::min<std::size_t>(4, L.FileVersion.size()));
        // Plain text order works because the number has two digits and the date runs year first.
        // "12 2013-01-01" sorts below "13 2012-03-01", so "SIM300/SIM900" is cut to "SIM300"; an
        // equal text keeps both.
        if (since.substr(0, std::min<std::size_t>(13, since.size())) < kDualModemFrom)
            display.erase(dual + 6, 7);  // "/SIM900"
    }
    return display;
}

// Expander bookkeeping, the label, and the scan's list of names (which
// refuses two firmwares of one expander).
void Publish(LoaderEnv& env, const std::string& display) {
    LoaderState& L = env.loader;
    bool doubleDefinition = false;
    if (IsBusExpander(L.FileDeviceCode)) {
        bool& flag = L.ExpanderLoaded[L.FileDeviceCode - kFirstExpander];
        // Read before the flag is raised, otherwise every expander would count as a duplicate of
        // itself.
        doubleDefinition = flag;
        flag = true;
    }
    if (ExpanderSetLoaded(L.ExpanderLoaded)) {
        env.ui.ShowInfoPicture(true);
        SetLver(env, kExpanderSetText);
    } else {
        SetLver(env, display);
    }
    // After the scan, loading an expander again finds its flag already raised. Returning here
    // keeps that reload from being reported as a double definition.
    if (L.ScanDone) return;
    L.LoadedNames.insert(RemoveFirstCrLf(display));
    if (doubleDefinition) {
        env.ui.Message("Doubly defined expander firmware.", MsgKind::Error, MsgButtons::Ok);
        env.session.QuitRequested = true;
    }
}

}  // namespace

void OpenFile(LoaderEnv& env, std::string_view resourceName, std::int32_t length) {
    LoaderState& L = env.loader;
    SessionState& S = env.session;

    // Find, read and check the image.
    L.ImageLayout = nullptr;
    L.LoadFailed = false;
    bool missing = false;
    const bool appended = resourceName.empty();
    if (!LoadImage(env, CutShort(resourceName), length, missing)) {
        // Tells callers that nothing was loaded. A missing payload ends quietly here, while a
        // damaged one also raises LoadFailed and shows the error label.
        S.ProgramIndex = 0;
        if (missing) return;
        L.ImageLayout = nullptr;
        L.LoadFailed = true;
        SetLver(env, kFileReadError);
        return;
    }

    // The order matters: the tag gives the kind, the version text sets the device code, the
    // override may replace it, the question fills a 0, and the label needs the final code.
    ParseLoadedTag(env);
    const TagKind kind = KindOf(L.FileVersion);
    const std::string versionText = VersionTextOf(env, kind);
    ApplyServiceOverride(env);
    // On Cancel the label stays empty and no expander or name is recorded. ProgramIndex stays set,
    // so a scan carries on and still lists the entry under its number.
    if (!AskDeviceWhenUnknown(env)) return;
    Publish(env, DisplayText(env, versionText, kind));

    // Only an appended load names the executable it came from.
    if (appended) L.LoadedFileName = env.inputs.executablePath;
}

std::string_view ProgramLineNote(std::uint16_t fileDeviceCode) {
    return ProcessorNote(fileDeviceCode).programLine;
}

void ReadFiles(LoaderEnv& env) {
    LoaderState& L = env.loader;
    SessionState& S = env.session;
    L.LoadedNames.clear();
    L.ScanProblem.clear();
    S.ProgramList.clear();
    S.ProgramIndex = 0;
    for (;;) {
        const std::uint16_t index = static_cast<std::uint16_t>(S.ProgramIndex + 1);
        S.ProgramIndex = index;
        OpenFile(env, "", 0);
        // A damaged payload ends the scan like a missing one: with 1 and 2 good and 3 damaged, the
        // list holds two entries and ScanProblem describes the third.
        if (S.ProgramIndex == 0) L.ScanProblem = L.LoadProblem;
        if (S.ProgramIndex == 0 || S.QuitRequested) break;
        // Eight bytes suffice, since a 16-bit index has at most five digits plus the terminator.
        char number[8];
        std::snprintf(number, sizeof number, "%2u", static_cast<unsigned>(index));
        std::string line = std::string(number) + ": " + L.VersionText +
                           std::string(ProgramLineNote(L.FileDeviceCode));
        S.ProgramList.push_back({RemoveFirstCrLf(std::move(line)), index});
    }
    S.ProgramIndex = 0;
    // Set after the loop because Publish collects names and reports duplicates only while it is
    // false.
    L.ScanDone = true;
    S.OfferProgramChoice = S.ProgramList.size() > 1;
    if (S.QuitRequested) return;
    if (ExpanderSetLoaded(L.ExpanderLoaded)) {
        S.OfferProgramChoice = false;
        // A set with gaps only brings a warning; the run continues and no program choice is
        // offered.
        if (std::find(L.ExpanderLoaded.begin(), L.ExpanderLoaded.end(), false) !=
            L.ExpanderLoaded.end())
            env.ui.Message("Incomplete set of expander firmwares.", MsgKind::Warning,
                           MsgButtons::Ok);
    }
}

void LoadAtStartUp(LoaderEnv& env) {
    // The scan leaves the last program in the image buffer; program 1, kept
    // as the scan unscrambled it, is loaded again from that copy.
    env.loader.KeepFirst = true;
    ReadFiles(env);
    env.loader.KeepFirst = false;
    if (!env.session.QuitRequested) {
        env.session.ChosenProgram = 0;
        env.session.ProgramIndex = 1;
        OpenFile(env, "", 0);
    }
    env.loader.KeptFirst = {};
}

std::vector<std::string> ProgramLines(const SessionState& session) {
    std::vector<std::string> out;
    out.reserve(session.ProgramList.size());
    for (const ProgramEntry& e : session.ProgramList) out.push_back(e.name);
    return out;
}

// Runs the full scan, so it can also show the device question and the expander messages.
std::vector<std::string> ListPrograms(LoaderEnv& env) {
    ReadFiles(env);
    return ProgramLines(env.session);
}

// Each test excludes one case: index 0 after a failed load, an empty file name after a resource
// load, and device code 0 after a cancelled question.
bool IsProgramLoaded(const LoaderEnv& env) {
    return env.session.ProgramIndex != 0 && !env.loader.LoadedFileName.empty() &&
           env.session.DeviceCode != 0;
}

}  // namespace isp
