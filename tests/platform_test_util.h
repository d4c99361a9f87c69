// Small helpers shared by the platform and path suites: which backend the tests run on,
// UTF-8 <-> UTF-16 through the layer's own code-page services, and opening a file.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

#ifdef _WIN32
constexpr bool kWindowsBuild = true;
#else
constexpr bool kWindowsBuild = false;
#endif

// Without MB_ERR_INVALID_CHARS: on POSIX, bytes that are not UTF-8 become U+DC80..U+DCFF.
inline std::u16string WideFromUtf8(const std::string &utf8) {
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (units <= 0) return std::u16string();
    std::u16string wide((size_t)units, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, (WCHAR *)&wide[0], units);
    wide.pop_back();
    return wide;
}

inline std::string Utf8FromWide(const std::u16string &wide) {
    const WCHAR *text = (const WCHAR *)wide.c_str();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string utf8((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], bytes, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

inline HANDLE Open(const std::filesystem::path &path, DWORD access, DWORD share, DWORD creation,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(path.string().c_str(), access, share, nullptr, creation, flags, nullptr);
}
