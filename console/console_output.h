// Everything the commands (lumoindex, lumoseek) say goes through here: their lines on standard
// output, notes and warnings on standard error. Text is UTF-8. A Windows console is written with
// wide text, so it shows every name whatever its code page (which is left as it is); redirected
// output, and every output on POSIX, is the UTF-8 bytes.
//
// A write to standard output that fails is reported once on standard error and counts as one
// error of the run (OutputErrors). A closed pipe is no failure: on POSIX the tool ends by
// SIGPIPE as any other program; where that signal is ignored, and on Windows, the rest of the
// output is dropped and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
// gnu_printf: the C++ run time of mingw-w64 formats as C99 does, not as msvcrt does.
#define LUMO_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define LUMO_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

// The command's name in front of its lines on standard error ("lumoindex" unless set); a
// constant text, set at the start. Returns the name it replaces.
const char *SetConsoleProgramName(const char *name);

// Standard output, buffered: OutFlush makes the text so far visible.
void OutPrint(const char *format, ...) LUMO_PRINTF_FORMAT(1, 2);
void OutWrite(const char *text, size_t length);
// The texts one after the other, written as one piece as OutPrint writes its text, without
// formatting: every file of a run prints its line this way.
void OutJoin(const char *const *texts, size_t count);
void OutFlush();
// One line on standard error, "<program>: " in front and a line end added; standard output is
// flushed first, so the two keep their order on a terminal.
void ErrLine(const char *format, ...) LUMO_PRINTF_FORMAT(1, 2);
// 1 once a write to standard output has failed, else 0.
int32_t OutputErrors();

// Whether standard output / standard error is a terminal (a console on Windows).
bool OutIsTerminal();
bool ErrIsTerminal();
// One status line on standard error, redrawn in place (meant for a terminal): ErrStatus puts
// text in place of the one shown, ErrStatusClear erases it. Any other text that would land on
// the same terminal (a line on standard error; standard output when it is a terminal) erases it
// first; the caller draws it again later.
void ErrStatus(const char *text);
void ErrStatusClear();
// Columns that UTF-8 text takes on a terminal, counting one for each character.
int32_t TextColumns(const char *text, size_t length);
