// Standard output to the host's console for the span of one entry call.
//
// Usage, first thing in mexFunction:
//   zel::ConsoleRedirect console;         // std::cout now writes to the console
//   ...
//   if (bad) zel::fail("message");       // puts std::cout back, then mexErrMsgTxt
//   ...                                   // normal return or exception: the destructor puts it back
// Never call mexErrMsgTxt directly while a ConsoleRedirect is alive: use fail().
// Needs mex.h: compile this file into each MEX target (trimend_add_octave_mex does).
#pragma once

#include <streambuf>
#include <string>

namespace zel {

/// Unbuffered stream buffer printing through mexPrintf.
///
/// A host may hand its console text to std::cout itself (Octave does, in a
/// terminal session: every mexPrintf, its own output included, ends in a write
/// of the host's console buffer to std::cout). Under a redirection such a write
/// lands here. Two cases send text straight to `kept` instead of mexPrintf:
///  - a write under way: the host is echoing what this buffer just printed;
///  - the host flushing its own console buffer (a direct mexPrintf of the
///    plug-in, or the host printing by itself). Printing that text again would
///    append it to the very buffer the host is emptying: it would show twice.
/// Without the first rule a write would feed itself for ever.
class mexStream : public std::streambuf {
public:
    explicit mexStream(std::streambuf* kept = nullptr) : kept_(kept) {}

protected:
    int overflow(int ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::streambuf* kept_;
    bool busy_ = false;
};

/// Installs a mexStream on std::cout; the destructor (or restore()) puts the
/// kept buffer back. Not copyable; one per entry call.
class ConsoleRedirect {
public:
    ConsoleRedirect();
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

    void restore();

private:
    std::streambuf* kept_;
    mexStream stream_;
    ConsoleRedirect* outer_;
    bool active_ = true;
};

/// Puts back the innermost live redirection, if any.
void restore_console();

/// restore_console(), then reports msg as the error of the call. Does not return.
[[noreturn]] void fail(const std::string& msg);

}  // namespace zel
