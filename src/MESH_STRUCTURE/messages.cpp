#include "MESH_STRUCTURE/messages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace trimend {

double acosTolerance = 0.0001;
bool quiet = false;
bool showProgress = true;
const char* appName = nullptr;
const char* appVersion = nullptr;
const char* appYear = nullptr;
const char* appAuthors = nullptr;

namespace {

FatalHandler fatalHandler = nullptr;
unsigned char spinnerPos = 0;
const char kSpinner[4] = {'-', '\\', '|', '/'};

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

}  // namespace

void initKernel(double tolerance) {
    acosTolerance = tolerance;
    appName = appVersion = appYear = appAuthors = nullptr;
    quiet = false;
}

FatalHandler setFatalHandler(FatalHandler handler) {
    FatalHandler old = fatalHandler ? fatalHandler : exitOnFatal;
    fatalHandler = handler;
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
    (fatalHandler ? fatalHandler : exitOnFatal)(msg.c_str());
    std::exit(-1);  // a handler that returns still ends the process
}

void warning(const char* fmt, ...) {
    if (quiet) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = formatMessage("WARNING- ", fmt, ap);
    va_end(ap);
    std::fputs(msg.c_str(), stderr);
}

void info(const char* fmt, ...) {
    if (quiet) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = formatMessage("INFO- ", fmt, ap);
    va_end(ap);
    std::fputs(msg.c_str(), stdout);
}

void stepLine(const char* fmt, ...) {
    if (quiet) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
}

void progress(const char* fmt, ...) {
    if (quiet || !showProgress) return;
    if (fmt == nullptr) {
        std::fputc('\r', stdout);
        std::fputc(kSpinner[spinnerPos], stdout);
        spinnerPos = static_cast<unsigned char>((spinnerPos + 1) % 4);
    } else {
        va_list ap;
        va_start(ap, fmt);
        std::string msg = formatMessage("\r", fmt, ap);
        va_end(ap);
        std::fputs(msg.c_str(), stdout);
    }
    std::fflush(stdout);
}

void endProgress(bool newline) {
    if (quiet || !showProgress || !newline) return;
    std::fputc('\n', stdout);
}

}  // namespace trimend
