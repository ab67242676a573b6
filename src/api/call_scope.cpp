/*
 * Routes a library call's messages and fatal errors to its caller, and guards the shared angle
 * tolerance against calls that need different values. CallScope installs channels whose sink,
 * toReporting, feeds the callbacks in Reporting and whose fatal hook, throwFatal, raises an
 * exception. The channels hold a bare pointer to Reporting, which must outlive the scope.
 * ToleranceLease counts its holders under one mutex, so only the first of a group writes the
 * value.
 */
#include "api/call_scope.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace trimend {

namespace {

// Strips the console decoration first: "\nERROR- \nloadOFF: bad\n" becomes "loadOFF: bad", and a
// text of newlines alone becomes empty.
[[noreturn]] void throwFatal(const char* message) {
    std::string text = message;
    const std::string prefix = "\nERROR- ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    // some messages start a line of their own ("\nloadOFF: ...")
    text.erase(0, text.find_first_not_of('\n') == std::string::npos ? text.size() : text.find_first_not_of('\n'));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw Error(text);
}

void toReporting(void* context, Channel channel, const char* text, std::size_t n) {
    const Reporting& r = *static_cast<const Reporting*>(context);
    switch (channel) {
        case Channel::kProgress:
            if (r.onProgress) r.onProgress(std::string(text, n));
            return;
        case Channel::kProgressEnd: return;
        case Channel::kWarning:
        case Channel::kInfo:
        case Channel::kStep: break;
    }
    if (!r.onMessage) {
        std::fwrite(text, 1, n, channel == Channel::kWarning ? stderr : stdout);
        return;
    }
    const MessageKind kind = channel == Channel::kWarning ? MessageKind::Warning
                             : channel == Channel::kInfo  ? MessageKind::Info
                                                          : MessageKind::Step;
    r.onMessage(kind, std::string(text, n));
}

std::mutex toleranceMutex;
std::condition_variable toleranceFree;
int toleranceHolders = 0;

}  // namespace

Channels CallScope::channelsFor(const Reporting& reporting) {
    Channels c;
    c.sink = toReporting;
    c.context = const_cast<Reporting*>(&reporting);
    c.fatal = throwFatal;
    c.quiet = reporting.quiet;
    c.showProgress = bool(reporting.onProgress);
    return c;
}

CallScope::CallScope(const Reporting& reporting) : channels_(channelsFor(reporting)) {}

ToleranceLease::ToleranceLease(double value) {
    std::unique_lock<std::mutex> lock(toleranceMutex);
    // The comparison is exact, so even a nearly equal tolerance waits for the count to reach 0.
    toleranceFree.wait(lock, [&] { return toleranceHolders == 0 || acosTolerance == value; });
    // holders read it: only the first one sets it
    if (toleranceHolders == 0) acosTolerance = value;
    ++toleranceHolders;
}

ToleranceLease::~ToleranceLease() {
    std::lock_guard<std::mutex> lock(toleranceMutex);
    // Wakes every waiter because they may want different values: one sets its own, equal ones join
    // it, the rest wait again.
    if (--toleranceHolders == 0) toleranceFree.notify_all();
}

}  // namespace trimend
