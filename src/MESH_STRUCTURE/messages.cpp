#include "MESH_STRUCTURE/messages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace trimend {

double acosTolerance = 0.0001;
const char* appName = nullptr;
const char* appVersion = nullptr;
const char* appYear = nullptr;
const char* appAuthors = nullptr;

namespace {

thread_local bool quietNow = false;
thread_local bool progressShown = true;

using Clock = std::chrono::steady_clock;

FatalHandler processFatal = nullptr;

/// The rest of a thread's reporting state (quiet and showProgress have the
/// variables above: much code reads and sets them through their flags).
struct ThreadState {
    MessageSink sink = nullptr;
    void* context = nullptr;
    FatalHandler fatal = nullptr;
    unsigned char spinnerPos = 0;
    Clock::duration interval = std::chrono::milliseconds(100);
    Clock::time_point lastDraw{};  // epoch: the first line draws at once
    bool pending = false;          // a line is waiting for its draw
    bool pendingSpinner = false;
    std::string pendingText;
};
thread_local ThreadState state;

const char kSpinner[4] = {'-', '\\', '|', '/'};

bool getQuiet() { return quietNow; }
void setQuiet(bool q) { quietNow = q; }
bool getShowProgress() { return progressShown; }
void setShowProgress(bool s) { progressShown = s; }

void exitOnFatal(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::exit(-1);
}

// The prefix is glued to the format so that it is part of one formatted
// message. A message longer than the stack buffer is formatted again into a
// buffer of its exact size, so nothing is cut and nothing overflows.
std::string formatMessage(const char* prefix, const char* fmt, va_list ap) {
    std::string f(prefix);
    f += fmt;
    va_list again;
    va_copy(again, ap);
    char buf[4096];
    int n = std::vsnprintf(buf, sizeof buf, f.c_str(), ap);
    std::string out;
    if (n < 0) {
        out = f;  // malformed format: show it as it is rather than nothing
    } else if (static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), f.c_str(), again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

void emit(Channel channel, const std::string& text) {
    if (state.sink) {
        state.sink(state.context, channel, text.data(), text.size());
        return;
    }
    std::fwrite(text.data(), 1, text.size(), channel == Channel::kWarning ? stderr : stdout);
}

/// Writes the pending line: one "\r" + text and one flush.
void drawPending(Clock::time_point now) {
    ThreadState& s = state;
    s.pending = false;
    s.lastDraw = now;
    if (s.pendingSpinner) {
        s.pendingText.assign(1, kSpinner[s.spinnerPos]);
        s.spinnerPos = static_cast<unsigned char>((s.spinnerPos + 1) % 4);
    }
    if (s.sink) {
        s.sink(s.context, Channel::kProgress, s.pendingText.data(), s.pendingText.size());
        return;
    }
    std::fputc('\r', stdout);
    std::fputs(s.pendingText.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

const ThreadFlag quiet(getQuiet, setQuiet);
const ThreadFlag showProgress(getShowProgress, setShowProgress);

void initKernel(double tolerance) {
    acosTolerance = tolerance;
    appName = appVersion = appYear = appAuthors = nullptr;
    quietNow = false;
}

FatalHandler setFatalHandler(FatalHandler handler) {
    FatalHandler old = processFatal ? processFatal : exitOnFatal;
    processFatal = handler;
    return old;
}

Channels currentChannels() {
    Channels c;
    c.sink = state.sink;
    c.context = state.context;
    c.fatal = state.fatal;
    c.quiet = quietNow;
    c.showProgress = progressShown;
    return c;
}

namespace {

/// Makes `channels` the thread's, with no pending progress line.
void install(const Channels& channels) {
    state.sink = channels.sink;
    state.context = channels.context;
    state.fatal = channels.fatal;
    quietNow = channels.quiet;
    progressShown = channels.showProgress;
    state.pending = false;
    state.lastDraw = Clock::time_point{};
}

}  // namespace

ChannelScope::ChannelScope(const Channels& channels) : saved_(currentChannels()) { install(channels); }

ChannelScope::~ChannelScope() { install(saved_); }

double setProgressInterval(double seconds) {
    const double old = std::chrono::duration<double>(state.interval).count();
    state.interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return old;
}

void error(const char* fmt, ...) {
    std::string msg;
    {
        va_list ap;
        va_start(ap, fmt);
        msg = formatMessage("\nERROR- ", fmt, ap);
        va_end(ap);
    }
    std::fflush(stdout);  // keep earlier output ahead of the error
    FatalHandler handler = state.fatal ? state.fatal : processFatal ? processFatal : exitOnFatal;
    handler(msg.c_str());
    std::exit(-1);  // a handler that returns still ends the process
}

void warning(const char* fmt, ...) {
    if (quietNow) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = formatMessage("WARNING- ", fmt, ap);
    va_end(ap);
    emit(Channel::kWarning, msg);
}

void info(const char* fmt, ...) {
    if (quietNow) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = formatMessage("INFO- ", fmt, ap);
    va_end(ap);
    emit(Channel::kInfo, msg);
}

void stepLine(const char* fmt, ...) {
    if (quietNow) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = formatMessage("", fmt, ap);
    va_end(ap);
    emit(Channel::kStep, msg);
}

// Progress comes from inner loops, thousands of times a second: a call that
// is not drawn only keeps its text (the clock is read, nothing is written).
void progress(const char* fmt, ...) {
    if (quietNow || !progressShown) return;
    ThreadState& s = state;
    if (fmt == nullptr) {
        s.pendingSpinner = true;
    } else {
        // Formatted on the stack and copied into the kept text's storage:
        // no allocation for a line of the usual length.
        va_list ap;
        va_start(ap, fmt);
        char buf[256];
        const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
            s.pendingText.assign(buf, static_cast<size_t>(n));
        } else {
            va_start(ap, fmt);
            s.pendingText = formatMessage("", fmt, ap);
            va_end(ap);
        }
        s.pendingSpinner = false;
    }
    s.pending = true;
    const Clock::time_point now = Clock::now();
    if (now - s.lastDraw >= s.interval) drawPending(now);
}

void endProgress(bool newline) {
    if (quietNow || !progressShown || !newline) return;
    ThreadState& s = state;
    if (s.pending) drawPending(Clock::now());
    // the next line shows its first state at once
    s.lastDraw = Clock::time_point{};
    if (s.sink) {
        s.sink(s.context, Channel::kProgressEnd, "\n", 1);
        return;
    }
    std::fputc('\n', stdout);
}

}  // namespace trimend
