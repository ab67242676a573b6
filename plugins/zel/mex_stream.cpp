#include "mex_stream.h"

#include "mex.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <iostream>

#if defined(HAVE_OCTAVE) && __has_include(<octave/pager.h>)
#include <octave/octave-config.h>
#include <octave/pager.h>
#define ZEL_HOST_CONSOLE_BUFFER 1
#endif

namespace zel {
namespace {

ConsoleRedirect* innermost = nullptr;

// True when the write of s[0, n) is the host handing its own console buffer to
// std::cout. Octave collects console text (mexPrintf, disp, ...) in a pager
// buffer and, when the text goes to a terminal, writes the whole buffer to
// std::cout at once, emptying the buffer only afterwards. Under evalc the
// console buffer is a plain capture buffer that nobody writes out, and MATLAB
// never prints through std::cout, so there is nothing to recognise then.
bool host_flushing_console(const char* s, std::streamsize n) {
#ifdef ZEL_HOST_CONSOLE_BUFFER
    auto* pager = dynamic_cast<octave::pager_buf*>(octave_stdout.rdbuf());
    if (!pager) return false;
    const std::streamoff pending = pager->pubseekoff(0, std::ios::cur, std::ios::out);
    if (pending != n) return false;
    // str() may run past the put position (stale text of an earlier, longer flush)
    return pager->str().compare(0, std::size_t(n), s, std::size_t(n)) == 0;
#else
    (void)s;
    (void)n;
    return false;
#endif
}

struct BusyFlag {
    bool& flag;
    explicit BusyFlag(bool& f) : flag(f) { flag = true; }
    ~BusyFlag() { flag = false; }
};

}  // namespace

int mexStream::overflow(int ch) {
    if (ch == traits_type::eof()) return 1;
    const char c = traits_type::to_char_type(ch);
    if (busy_ || host_flushing_console(&c, 1)) {
        if (kept_) kept_->sputc(c);
        return 1;
    }
    BusyFlag busy(busy_);
    mexPrintf("%.1s", &c);
    mexEvalString("drawnow;");
    return 1;
}

std::streamsize mexStream::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return n < 0 ? 0 : n;
    if (busy_ || host_flushing_console(s, n)) return kept_ ? kept_->sputn(s, n) : n;
    BusyFlag busy(busy_);
    // %.*s takes an int precision
    for (std::streamsize done = 0; done < n;) {
        const int chunk = int(std::min<std::streamsize>(n - done, INT_MAX));
        mexPrintf("%.*s", chunk, s + done);
        done += chunk;
    }
    mexEvalString("drawnow;");
    return n;
}

ConsoleRedirect::ConsoleRedirect() : kept_(std::cout.rdbuf()), stream_(kept_), outer_(innermost) {
    std::cout.rdbuf(&stream_);
    innermost = this;
}

ConsoleRedirect::~ConsoleRedirect() { restore(); }

void ConsoleRedirect::restore() {
    if (!active_) return;
    active_ = false;
    std::cout.rdbuf(kept_);
    if (innermost == this) innermost = outer_;
}

void restore_console() {
    if (innermost) innermost->restore();
}

void fail(const std::string& msg) {
    restore_console();
    mexErrMsgTxt(msg.c_str());
    // mexErrMsgTxt does not come back; keep the promise of [[noreturn]] if a host did
    throw std::runtime_error(msg);
}

}  // namespace zel
