// The one place that knows which characters separate path components.
// Windows takes both '\\' and '/', and the tool inserts '\\'. On POSIX only '/' separates
// (a backslash is an ordinary file-name character there) and the tool inserts '/'.
#pragma once

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#define LUMO_PATH_SEPARATOR_TEXT "\\"
#else
constexpr char kPathSeparator = '/';
#define LUMO_PATH_SEPARATOR_TEXT "/"
#endif

bool IsPathSeparator(char c);

// Index of the last separator in text[0, length), or -1 when there is none.
int LastPathSeparator(const char *text, int length);
