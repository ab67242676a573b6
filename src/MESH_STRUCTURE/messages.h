#pragma once
// Message channels, tolerance and identity strings of the kernel.
//
// Every part of the program reports through these four channels:
//   error    "\nERROR- " prefix, standard error, never returns (fatal handler)
//   warning  "WARNING- " prefix, standard error
//   info     "INFO- " prefix, standard output
//   progress "\r" prefix (or a spinner), standard output, drawn at most every
//            progress interval (0.1 s) so that a pipe or a log is not flooded
// `quiet` silences all of them except `error`.
//
// What is per thread and what is shared:
//   per thread  quiet, showProgress, the message sink, the thread's fatal
//               handler, the spinner and the pending progress line. A thread
//               starts loud, with progress on, writing to the streams. A
//               parallel loop whose workers report must hand them the
//               caller's state (ChannelScope with currentChannels()).
//   shared      acosTolerance (worker threads read it; set it before work
//               starts and not while another thread works), the identity
//               strings (set once at start) and the process fatal handler.

#include <cstdarg>
#include <cstddef>

namespace trimend {

/// A switch of the calling thread that reads and assigns like a bool. The
/// value lives in messages.cpp; other files reach it through these calls, not
/// as a thread_local variable of another file (GCC's sanitizers misread
/// those).
class ThreadFlag {
public:
    using Get = bool (*)();
    using Set = void (*)(bool);
    constexpr ThreadFlag(Get get, Set set) : get_(get), set_(set) {}
    ThreadFlag(const ThreadFlag&) = delete;
    ThreadFlag& operator=(const ThreadFlag&) = delete;

    operator bool() const { return get_(); }  // NOLINT(google-explicit-constructor): reads like the bool it stands for
    const ThreadFlag& operator=(bool value) const {
        set_(value);
        return *this;
    }

private:
    Get get_;
    Set set_;
};

extern double acosTolerance;    ///< angle snapping tolerance of Point::getAngle (process-wide)
extern const ThreadFlag quiet;  ///< silences warning, info, progress and endProgress
/// False: progress and endProgress write nothing (progress lines only fit a
/// terminal; a log would hold thousands of them).
extern const ThreadFlag showProgress;
extern const char* appName;
extern const char* appVersion;
extern const char* appYear;
extern const char* appAuthors;

/// Sets acosTolerance, clears the identity strings and quiet mode.
void initKernel(double tolerance);

/// Receives the fully formatted fatal message (prefix included). It must not
/// return; if it does, the process exits with status -1 anyway. It may throw
/// (the library does), but never on a worker thread of a parallel loop.
using FatalHandler = void (*)(const char* message);

/// Installs the process's handler for `error` and returns the previous one.
/// nullptr restores the program's handler (print to standard error, exit(-1)).
/// A thread's own handler (ChannelScope) comes first.
FatalHandler setFatalHandler(FatalHandler handler);

/// What a message sink receives: the channel and the formatted text with its
/// prefix ("WARNING- ", "INFO- "); progress text comes without "\r", a
/// spinner step as its one character, the end of a progress line as "\n".
enum class Channel : int { kWarning, kInfo, kStep, kProgress, kProgressEnd };
using MessageSink = void (*)(void* context, Channel channel, const char* text, std::size_t length);

/// The reporting state of one thread.
struct Channels {
    MessageSink sink = nullptr;  ///< null: the streams
    void* context = nullptr;
    FatalHandler fatal = nullptr;  ///< null: the process's handler
    bool quiet = false;
    bool showProgress = true;
};

/// The calling thread's state, e.g. to hand to worker threads.
Channels currentChannels();

/// Sets the calling thread's channels for its lifetime and puts the previous
/// ones back on every exit, also when an exception leaves the scope. The
/// pending progress line starts empty and is dropped at the end.
class ChannelScope {
public:
    explicit ChannelScope(const Channels& channels);
    ~ChannelScope();
    ChannelScope(const ChannelScope&) = delete;
    ChannelScope& operator=(const ChannelScope&) = delete;

private:
    Channels saved_;
};

/// Least time between two progress draws of a thread, in seconds (default
/// 0.1; 0 draws every call). Returns the previous value.
double setProgressInterval(double seconds);

[[noreturn]] void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// A step line of the program ("Uniform remeshing ..."): standard output,
/// without prefix; silenced by quiet like info.
void stepLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// With a format: "\r" + text. With nullptr: "\r" + the next spinner
/// character. Drawn when the interval has passed since the last draw, else
/// kept as the pending line.
void progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/// Prints "\n" when `newline` is true (ends a progress line), after drawing
/// the pending line, so the line ends showing its last state.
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
