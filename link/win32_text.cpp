/*
 * Converts text by asking the API for the length first and converting into a string of exactly
 * that size; an empty or failed conversion gives an empty string. SystemErrorText builds on
 * NarrowText.
 */
#include "link/win32_text.h"

#include <windows.h>

#include <cstdio>

namespace isp {

std::wstring WideText(std::string_view text) {
    // The API treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string NarrowText(std::wstring_view text) {
    if (text.empty()) return {};
    // The last two arguments must be null for CP_UTF8, or the call fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string SystemErrorText(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer; LocalFree
    // below releases it.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) text = NarrowText(std::wstring_view(buffer, n));
    if (buffer) LocalFree(buffer);
    // The final full stop goes too, so code 5 reads "Access is denied (0x5)" on an English system.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    char hex[24];
    std::snprintf(hex, sizeof(hex), " (0x%lx)", static_cast<unsigned long>(code));
    return (text.empty() ? std::string("error") : text) + hex;
}

}  // namespace isp
