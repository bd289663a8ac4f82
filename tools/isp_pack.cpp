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
#include "tools/pack_lib.h"

namespace {

int Fail(const std::string& message) {
    std::cerr << "isp-pack: " << message << "\n";
    return 1;
}

bool ParseOptionBytes(const std::string& hex, std::array<std::uint8_t, isp::kOptionBytes>& out) {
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

std::string_view GroupName(isp::LayoutGroup g) {
    switch (g) {
        case isp::LayoutGroup::Wide:
            return "wide";
        case isp::LayoutGroup::OptionByte:
            return "option bytes";
        case isp::LayoutGroup::Kib512:
            return "512 KiB";
        case isp::LayoutGroup::HeadTag:
            return "tag at the head";
        case isp::LayoutGroup::Classic:
            return "classic";
    }
    return "";
}

// `isp-pack layouts`: the 28 layouts, each named by its payload length.
void PrintLayouts() {
    std::printf("%-9s %-9s %-7s %-6s %s\n", "payload", "image", "blocks", "tag at", "kind");
    for (const isp::LayoutInfo& l : isp::kLayouts)
        std::printf("%-9u %-9u %-7u %-6u %.*s\n", l.payloadLength, l.imageLength, l.writeBlocks,
                    l.tagOffset, static_cast<int>(GroupName(l.group).size()),
                    GroupName(l.group).data());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace isp;
    CLI::App app{"isp-pack: firmware container tooling", "isp-pack"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "isp-pack " + std::string(kToolVersionText),
                         "print the version and exit");

    pack::ImageSpec recipe;
    std::string output, options;
    unsigned language = kLanguageUnknown;
    int format = 5;
    std::optional<std::uint16_t> fingerprint;
    auto* make = app.add_subcommand("make-image", "make a plain test image with a version tag");
    make->add_option("--layout", recipe.layout, "payload length naming the layout")->required();
    make->add_option("--device", recipe.tag.deviceType, "device code in the tag")->default_val(0);
    make->add_option("--version", recipe.tag.version, "version d.dd (format 6 also d.dd.ddd)")
        ->required();
    make->add_option("--date", recipe.tag.date, "date YYYY-MM-DD, a real calendar day")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& d) {
                return pack::IsCalendarDate(d) ? std::string()
                                               : d + " is not a calendar date: give YYYY-MM-DD, "
                                                     "for example 2024-05-01";
            },
            "YYYY-MM-DD"));
    make->add_option("--format", format, "tag format 1..6, 0 = untagged")
        ->check(CLI::Range(0, 6))
        ->default_val(5);
    make->add_option("--text", recipe.tag.text, "free text (32 characters)");
    make->add_option("--language", language, "language index, 255 = not given")
        ->check(CLI::Range(0, 255));
    make->add_option("--seed", recipe.seed, "seed of the program bytes");
    make->add_option("--options", options, "the 7 option-register bytes as 14 hex digits");
    make->add_option("--fingerprint", fingerprint, "untagged classic images: fingerprint to give");
    make->add_option("-o,--output", output, "image file")->required();

    std::string exe, out;
    std::vector<std::string> images;
    auto* append =
        app.add_subcommand("append", "write a copy of an executable with payloads behind it");
    append->add_option("--exe", exe, "executable")->required()->check(CLI::ExistingFile);
    append->add_option("--out", out, "output file")->required();
    append->add_option("images", images, "plain images, in payload order")
        ->required()
        ->check(CLI::ExistingFile);

    std::string image;
    auto* resource = app.add_subcommand("resource", "make the resource form of a loader image");
    resource->add_option("image", image, "plain image")->required()->check(CLI::ExistingFile);
    resource->add_option("-o,--output", output, "resource file")->required();

    auto* list = app.add_subcommand("list", "decode the payloads of an executable");
    list->add_option("exe", exe, "executable")->required()->check(CLI::ExistingFile);

    auto* layouts = app.add_subcommand("layouts", "list the 28 layouts with their lengths");

    // Without a subcommand there is nothing to do: the usage, and a misuse code.
    if (argc < 2) {
        std::cerr << app.help();
        return 2;
    }
    CLI11_PARSE(app, argc, argv);
    std::string error;

    if (make->parsed()) {
        recipe.tag.format = format;
        recipe.tag.language = static_cast<LanguageIndex>(language);
        recipe.fingerprint = fingerprint;
        // Formats 3 to 6 name the device the image is for; code 0 names none,
        // and a tool carrying such an image could never load it.
        if (format >= 3 && recipe.tag.deviceType == 0)
            return Fail("device code 0 names no device: give --device 1..65535");
        if (!options.empty() && !ParseOptionBytes(options, recipe.optionBytes))
            return Fail("--options takes 14 hex digits");
        const auto r = pack::MakeImage(recipe);
        if (!r.error.empty()) return Fail(r.error);
        return pack::WriteWholeFile(output, r.image, error) ? 0 : Fail(error);
    }
    if (append->parsed()) {
        const auto exeBytes = pack::ReadWholeFile(exe, error);
        if (!exeBytes) return Fail(error);
        std::vector<std::vector<std::uint8_t>> plain;
        for (const auto& path : images) {
            auto bytes = pack::ReadWholeFile(path, error);
            if (!bytes) return Fail(error);
            plain.push_back(std::move(*bytes));
        }
        const auto r = pack::AppendPayloads(*exeBytes, plain);
        if (!r.error.empty()) return Fail(r.error);
        if (!pack::WriteWholeFile(out, r.bytes, error)) return Fail(error);
        // The copy is a program: it runs as written (mode 0755).
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(out,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace, ec);
        return ec ? Fail("cannot make " + out + " executable: " + ec.message()) : 0;
    }
    if (resource->parsed()) {
        const auto bytes = pack::ReadWholeFile(image, error);
        if (!bytes) return Fail(error);
        if (LayoutOfImageLength(bytes->size()) == nullptr)
            return Fail(image + " is no layout's image length (the loader image is 32768 bytes)");
        const auto form = ScrambleImage(*bytes);
        return pack::WriteWholeFile(output, form, error) ? 0 : Fail(error);
    }
    if (layouts->parsed()) {
        PrintLayouts();
        return 0;
    }
    if (list->parsed()) {
        auto reader = OpenFileReader(exe);
        if (!reader) return Fail("cannot open " + exe);
        const auto payloads = pack::ListPayloads(*reader);
        if (payloads.empty()) std::cout << "no payloads\n";
        for (const auto& p : payloads) std::cout << pack::FormatPayload(p) << "\n";
        const bool allGood = std::all_of(payloads.begin(), payloads.end(),
                                         [](const pack::PayloadInfo& p) { return p.checksumOk; });
        return allGood ? 0 : 2;
    }
    return 0;
}
