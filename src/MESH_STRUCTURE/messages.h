#pragma once
// Process-wide message channels, tolerance and identity strings of the kernel.
//
// Every part of the program reports through these four channels:
//   error    "\nERROR- " prefix, standard error, never returns (fatal handler)
//   warning  "WARNING- " prefix, standard error
//   info     "INFO- " prefix, standard output
//   progress "\r" prefix (or a spinner), standard output, flushed
// `quiet` silences all of them except `error`.

#include <cstdarg>

namespace trimend {

extern double acosTolerance;  ///< angle snapping tolerance of Point::getAngle
extern bool quiet;            ///< silences warning, info, progress and endProgress
/// False: progress and endProgress write nothing (progress lines only fit a
/// terminal; a log would hold thousands of them).
extern bool showProgress;
extern const char* appName;
extern const char* appVersion;
extern const char* appYear;
extern const char* appAuthors;

/// Sets acosTolerance, clears the identity strings and quiet mode.
void initKernel(double tolerance);

/// Receives the fully formatted fatal message (prefix included). It must not
/// return; if it does, the process exits with status -1 anyway.
using FatalHandler = void (*)(const char* message);

/// Installs a handler for `error` and returns the previous one. nullptr
/// restores the program's handler (print to standard error, exit(-1)).
FatalHandler setFatalHandler(FatalHandler handler);

[[noreturn]] void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// A step line of the program ("Uniform remeshing ..."): standard output,
/// without prefix; silenced by quiet like info.
void stepLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// With a format: "\r" + text. With nullptr: "\r" + the next spinner character.
void progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// Prints "\n" when `newline` is true (ends a progress line).
void endProgress(bool newline);

/// Restores quiet mode on scope exit; used by operations that silence an inner step.
class QuietScope {
public:
    explicit QuietScope(bool q) : saved_(quiet) { quiet = q; }
    ~QuietScope() { quiet = saved_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    bool saved_;
};

}  // namespace trimend
