// Prints the records of a JSON Lines report as "N.key=value" lines (strings
// bare, everything else as JSON; an object's fields as "N.key.field=value"), so the end-to-end
// scripts can check them with grep. Exits 1 when a line is not one JSON object.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: report_fields FILE\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "report_fields: cannot open " << argv[1] << "\n";
        return 2;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            std::cerr << "report_fields: line " << n << " is not a JSON object\n";
            return 1;
        }
        for (const auto& [key, value] : j.items()) {
            // An object's fields as "N.key.field=value".
            if (value.is_object()) {
                for (const auto& [k, v] : value.items())
                    std::cout << n << "." << key << "." << k << "="
                              << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
                continue;
            }
            std::cout << n << "." << key << "="
                      << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
        }
    }
    std::cout << "records=" << n << "\n";
    return 0;
}
