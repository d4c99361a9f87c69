// The commands' console text (see console_output.h).
#include "console/console_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/error_reason.h"
#include "platform/platform.h"

namespace {

// printf-style text: on the stack when short (a progress line), on the heap for a long path.
class FormattedText {
public:
    FormattedText(const char *format, va_list arguments) {
        va_list again;
        va_copy(again, arguments);
        const int length = vsnprintf(local_, sizeof local_, format, arguments);
        if (length >= (int)sizeof local_) {
            heap_ = (char *)malloc((size_t)length + 1);
            if (heap_ != nullptr) vsnprintf(heap_, (size_t)length + 1, format, again);
        }
        va_end(again);
        if (length < 0) {
            local_[0] = 0;
        } else {
            length_ = heap_ != nullptr ? (size_t)length : strlen(local_);  // cut when no memory
        }
    }
    ~FormattedText() { free(heap_); }
    FormattedText(const FormattedText &) = delete;
    FormattedText &operator=(const FormattedText &) = delete;

    const char *Text() const { return heap_ != nullptr ? heap_ : local_; }
    size_t Length() const { return length_; }

private:
    char local_[1024];
    char *heap_ = nullptr;
    size_t length_ = 0;
};

const char *programName = "lumoindex";
bool outputDropped = false;  // after a failed write or a closed pipe nothing more is written
int32_t statusColumns = 0;   // of the status line shown on standard error; 0 when none
int32_t outputErrors = 0;

void WriteError(const char *text, size_t length);

#ifdef _WIN32
// A console takes wide text; the bytes of a redirected stream go through the C run time.
HANDLE ConsoleOf(DWORD stream) {
    HANDLE handle = GetStdHandle(stream);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return nullptr;
    }
    return handle;
}

HANDLE StdoutConsole() {
    static HANDLE console = ConsoleOf(STD_OUTPUT_HANDLE);
    return console;
}
HANDLE StderrConsole() {
    static HANDLE console = ConsoleOf(STD_ERROR_HANDLE);
    return console;
}

// False with the system's error when the console refused the text. Invalid UTF-8 (there is
// none in our names, which came from wide text) would show as U+FFFD.
bool WriteConsoleUtf8(HANDLE console, const char *text, size_t length) {
    if (length == 0) return true;
    WCHAR local[1024];
    WCHAR *wide = local;
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, nullptr, 0);
    if (units <= 0) return true;  // nothing that could be shown
    if (units > (int)(sizeof local / sizeof local[0])) {
        wide = (WCHAR *)malloc((size_t)units * sizeof(WCHAR));
        if (wide == nullptr) return true;  // no memory: this piece of text is lost, not the run
    }
    MultiByteToWideChar(CP_UTF8, 0, text, (int)length, wide, units);
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(console, wide, (DWORD)units, &written, nullptr);
    if (wide != local) free(wide);
    return ok != FALSE;
}
#endif

void NoteFailedWrite(int error, unsigned long systemError) {
    outputDropped = true;
    if (error == EPIPE) return;  // a closed pipe: whoever read us does not want more
    outputErrors = 1;
    char line[200];
    if (systemError != 0) {
        snprintf(line, sizeof line, "%s: write error on standard output (%s)\n", programName,
                 ErrorReason(systemError));
    } else {
        snprintf(line, sizeof line, "%s: write error on standard output: %s\n", programName,
                 strerror(error));
    }
    WriteError(line, strlen(line));
}

void WriteOut(const char *text, size_t length) {
    if (outputDropped) return;
    if (statusColumns > 0 && OutIsTerminal()) ErrStatusClear();
#ifdef _WIN32
    if (HANDLE console = StdoutConsole()) {
        if (!WriteConsoleUtf8(console, text, length)) NoteFailedWrite(0, GetLastError());
        return;
    }
#endif
    if (fwrite(text, 1, length, stdout) != length) NoteFailedWrite(errno, 0);
}

void WriteError(const char *text, size_t length) {
#ifdef _WIN32
    if (HANDLE console = StderrConsole()) {
        WriteConsoleUtf8(console, text, length);
        return;
    }
#endif
    fwrite(text, 1, length, stderr);
    fflush(stderr);
}

}  // namespace

const char *SetConsoleProgramName(const char *name) {
    const char *before = programName;
    programName = name;
    return before;
}

void OutWrite(const char *text, size_t length) { WriteOut(text, length); }

void OutJoin(const char *const *texts, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += strlen(texts[i]);
    if (total == 0) return;
    char local[1024];
    char *joined = total <= sizeof local ? local : (char *)malloc(total);
    if (joined == nullptr) {
        // The same bytes in pieces rather than none.
        for (size_t i = 0; i < count; ++i) WriteOut(texts[i], strlen(texts[i]));
        return;
    }
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = strlen(texts[i]);
        memcpy(joined + at, texts[i], length);
        at += length;
    }
    WriteOut(joined, total);
    if (joined != local) free(joined);
}

void OutPrint(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormattedText text(format, arguments);
    va_end(arguments);
    WriteOut(text.Text(), text.Length());
}

void OutFlush() {
    if (outputDropped) return;
#ifdef _WIN32
    if (StdoutConsole() != nullptr) return;  // written as it came
#endif
    if (fflush(stdout) != 0) NoteFailedWrite(errno, 0);
}

void ErrLine(const char *format, ...) {
    OutFlush();
    if (statusColumns > 0) ErrStatusClear();
    va_list arguments;
    va_start(arguments, format);
    FormattedText text(format, arguments);
    va_end(arguments);
    WriteError(programName, strlen(programName));
    WriteError(": ", 2);
    WriteError(text.Text(), text.Length());
    WriteError("\n", 1);
}

int32_t OutputErrors() { return outputErrors; }

bool OutIsTerminal() {
#ifdef _WIN32
    return StdoutConsole() != nullptr;
#else
    static const bool terminal = _isatty(1) != 0;
    return terminal;
#endif
}

bool ErrIsTerminal() {
#ifdef _WIN32
    return StderrConsole() != nullptr;
#else
    static const bool terminal = _isatty(2) != 0;
    return terminal;
#endif
}

namespace {

// count spaces, over what a longer line left behind.
void WriteSpaces(int32_t count) {
    static const char kSpaces[] = "                                ";
    while (count > 0) {
        const int32_t n = count < (int32_t)sizeof kSpaces - 1 ? count : (int32_t)sizeof kSpaces - 1;
        WriteError(kSpaces, (size_t)n);
        count -= n;
    }
}

}  // namespace

int32_t TextColumns(const char *text, size_t length) {
    int32_t columns = 0;
    for (size_t i = 0; i < length; ++i) columns += ((unsigned char)text[i] & 0xC0) != 0x80;
    return columns;
}

void ErrStatus(const char *text) {
    const size_t length = strlen(text);
    const int32_t columns = TextColumns(text, length);
    WriteError("\r", 1);
    WriteError(text, length);
    // What is left of a longer line before it.
    if (statusColumns > columns) WriteSpaces(statusColumns - columns);
    statusColumns = columns > 0 ? columns : 1;
}

void ErrStatusClear() {
    if (statusColumns == 0) return;
    WriteError("\r", 1);
    WriteSpaces(statusColumns);
    WriteError("\r", 1);
    statusColumns = 0;
}
