// isp-pack: builds and inspects firmware containers.
//   isp-pack make-image --layout L --device CODE --version X.YY --date YYYY-MM-DD
//                       [--format 0..6] [--text T] [--language N] [--seed S]
//                       [--options HEX14] [--fingerprint F] -o FILE
//   isp-pack append --exe EXE --out OUT IMAGE...
//   isp-pack resource IMAGE -o FILE
//   isp-pack list EXE
//   isp-pack layouts
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/version.h"
#include "session/command_line.h"
#include "tools/pack_lib.h"

namespace {

using namespace isp;

// A command that could not be done: the reason on stderr, exit code 1.
int Fail(const std::string& message) {
    std::cerr << "isp-pack: " << message << "\n";
    return 1;
}

// A command line that cannot be used: one line naming what is wrong, exit
// code 64 (as isp's), nothing written.
int Usage(const std::string& message) {
    std::cerr << "isp-pack: " << message << " (isp-pack --help)\n";
    return static_cast<int>(kExitUsage);
}

bool ParseOptionBytes(const std::string& hex, std::array<std::uint8_t, kOptionBytes>& out) {
    if (hex.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            const char c = hex[2 * i + static_cast<std::size_t>(j)];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

std::string_view GroupName(LayoutGroup g) {
    switch (g) {
        case LayoutGroup::Wide:
            return "wide";
        case LayoutGroup::OptionByte:
            return "option bytes";
        case LayoutGroup::Kib512:
            return "512 KiB";
        case LayoutGroup::HeadTag:
            return "tag at the head";
        case LayoutGroup::Classic:
            return "classic";
    }
    return "";
}

// `isp-pack layouts`: the 28 layouts, each named by its payload length.
void PrintLayouts() {
    std::printf("%-9s %-9s %-7s %-6s %s\n", "payload", "image", "blocks", "tag at", "kind");
    for (const LayoutInfo& l : kLayouts)
        std::printf("%-9u %-9u %-7u %-6u %.*s\n", l.payloadLength, l.imageLength, l.writeBlocks,
                    l.tagOffset, static_cast<int>(GroupName(l.group).size()),
                    GroupName(l.group).data());
}

// What the command line asks for: the subcommand and its settings.
struct PackCommand {
    pack::ImageSpec recipe;
    unsigned language = kLanguageUnknown;
    int format = 5;
    std::optional<std::uint16_t> fingerprint;
    std::string options;  // --options: 14 hex digits
    std::string output;   // make-image and resource: -o
    std::string exe;      // append --exe, list EXE
    std::string out;      // append --out
    std::vector<std::string> images;
    std::string image;  // resource IMAGE
    CLI::App* make = nullptr;
    CLI::App* append = nullptr;
    CLI::App* resource = nullptr;
    CLI::App* list = nullptr;
    CLI::App* layouts = nullptr;
};

void AddMakeImage(CLI::App& app, PackCommand& c) {
    auto* make = c.make =
        app.add_subcommand("make-image", "make a plain test image with a version tag");
    make->add_option("--layout", c.recipe.layout, "payload length naming the layout")->required();
    make->add_option("--device", c.recipe.tag.deviceType, "device code in the tag")->default_val(0);
    make->add_option("--version", c.recipe.tag.version, "version d.dd (format 6 also d.dd.ddd)")
        ->required();
    make->add_option("--date", c.recipe.tag.date, "date YYYY-MM-DD, a real calendar day")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& d) {
                return pack::IsCalendarDate(d) ? std::string()
                                               : d + " is not a calendar date: give YYYY-MM-DD, "
                                                     "for example 2024-05-01";
            },
            "YYYY-MM-DD"));
    make->add_option("--format", c.format, "tag format 1..6, 0 = untagged")
        ->check(CLI::Range(0, 6))
        ->default_val(5);
    make->add_option("--text", c.recipe.tag.text, "free text (32 characters)");
    make->add_option("--language", c.language, "language index, 255 = not given")
        ->check(CLI::Range(0, 255));
    make->add_option("--seed", c.recipe.seed, "seed of the program bytes");
    make->add_option("--options", c.options, "the 7 option-register bytes as 14 hex digits");
    make->add_option("--fingerprint", c.fingerprint,
                     "untagged classic images: fingerprint to give");
    make->add_option("-o,--output", c.output, "image file")->required();
}

void AddSubcommands(CLI::App& app, PackCommand& c) {
    AddMakeImage(app, c);

    c.append =
        app.add_subcommand("append", "write a copy of an executable with payloads behind it");
    c.append->add_option("--exe", c.exe, "executable")->required()->check(CLI::ExistingFile);
    c.append->add_option("--out", c.out, "output file (the executable itself, or a new file)")
        ->required();
    c.append->add_option("images", c.images, "plain images, in payload order")
        ->required()
        ->check(CLI::ExistingFile);

    c.resource = app.add_subcommand("resource", "make the resource form of a loader image");
    c.resource->add_option("image", c.image, "plain image")->required()->check(CLI::ExistingFile);
    c.resource->add_option("-o,--output", c.output, "resource file")->required();

    c.list = app.add_subcommand("list", "decode the payloads of an executable");
    c.list->add_option("exe", c.exe, "executable")->required()->check(CLI::ExistingFile);

    c.layouts = app.add_subcommand("layouts", "list the 28 layouts with their lengths");
}

// The input `output` would overwrite, if any: the same file by this name or
// another (a symbolic or hard link).
std::optional<std::string> InputAt(const std::string& output,
                                   const std::vector<std::string>& inputs) {
    namespace fs = std::filesystem;
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (fs::equivalent(output, in, ec) && !ec) return in;
    }
    return std::nullopt;
}

int MakeImageCommand(PackCommand& c) {
    c.recipe.tag.format = c.format;
    c.recipe.tag.language = static_cast<LanguageIndex>(c.language);
    c.recipe.fingerprint = c.fingerprint;
    // Formats 3 to 6 name the device the image is for; code 0 names none,
    // and a tool carrying such an image could never load it.
    if (c.format >= 3 && c.recipe.tag.deviceType == 0)
        return Usage("device code 0 names no device: give --device 1..65535");
    if (!c.options.empty() && !ParseOptionBytes(c.options, c.recipe.optionBytes))
        return Usage("--options takes 14 hex digits");
    const auto r = pack::MakeImage(c.recipe);
    if (!r.error.empty()) return Fail(r.error);
    std::string error;
    return pack::WriteWholeFile(c.output, r.image, error) ? 0 : Fail(error);
}

int AppendCommand(const PackCommand& c) {
    // The executable may take its payloads in place (it is read whole, and
    // replaced only by the whole new file); an image never becomes the copy.
    if (const auto in = InputAt(c.out, c.images))
        return Usage("--out " + c.out + " is the image " + *in + ": give another file");
    std::string error;
    const auto exeBytes = pack::ReadWholeFile(c.exe, error);
    if (!exeBytes) return Fail(error);
    // Payloads behind anything but a program would never be found by the
    // program that is meant to carry them.
    if (!pack::IsExecutable(*exeBytes))
        return Fail(c.exe + " is not an executable (neither ELF nor PE): --exe names the isp");
    std::vector<std::vector<std::uint8_t>> plain;
    for (const auto& path : c.images) {
        auto bytes = pack::ReadWholeFile(path, error);
        if (!bytes) return Fail(error);
        plain.push_back(std::move(*bytes));
    }
    const auto r = pack::AppendPayloads(*exeBytes, plain);
    if (!r.error.empty()) return Fail(r.error);
    if (!pack::WriteWholeFile(c.out, r.bytes, error)) return Fail(error);
    // The copy is a program: it runs as written (mode 0755).
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(c.out,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    return ec ? Fail("cannot make " + c.out + " executable: " + ec.message()) : 0;
}

int ResourceCommand(const PackCommand& c) {
    if (InputAt(c.output, {c.image}))
        return Usage("-o " + c.output + " is the image " + c.image + ": give another file");
    std::string error;
    const auto bytes = pack::ReadWholeFile(c.image, error);
    if (!bytes) return Fail(error);
    if (LayoutOfImageLength(bytes->size()) == nullptr)
        return Fail(c.image + " is no layout's image length (the loader image is 32768 bytes)");
    const auto form = ScrambleImage(*bytes);
    return pack::WriteWholeFile(c.output, form, error) ? 0 : Fail(error);
}

int ListCommand(const PackCommand& c) {
    auto reader = OpenFileReader(c.exe);
    if (!reader) return Fail("cannot open " + c.exe);
    const auto payloads = pack::ListPayloads(*reader);
    if (payloads.empty()) std::cout << "no payloads\n";
    for (const auto& p : payloads) std::cout << pack::FormatPayload(p) << "\n";
    const bool allGood = std::all_of(payloads.begin(), payloads.end(),
                                     [](const pack::PayloadInfo& p) { return p.checksumOk; });
    return allGood ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"isp-pack: firmware container tooling", "isp-pack"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "isp-pack " + std::string(kToolVersionText),
                         "print the version and exit");
    PackCommand c;
    AddSubcommands(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version print their text and end well; anything else
        // is a command line that cannot be used.
        if (e.get_exit_code() == 0) return app.exit(e);
        return Usage(e.what());
    }
    if (c.make->parsed()) return MakeImageCommand(c);
    if (c.append->parsed()) return AppendCommand(c);
    if (c.resource->parsed()) return ResourceCommand(c);
    if (c.list->parsed()) return ListCommand(c);
    if (c.layouts->parsed()) {
        PrintLayouts();
        return 0;
    }
    return Usage("a subcommand is required: make-image, append, resource, list or layouts");
}
