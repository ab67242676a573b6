#include "mex_stream.h"

#include "mex.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <iostream>

namespace zel {
namespace {

ConsoleRedirect* innermost = nullptr;

struct BusyFlag {
    bool& flag;
    explicit BusyFlag(bool& f) : flag(f) { flag = true; }
    ~BusyFlag() { flag = false; }
};

}  // namespace

int mexStream::overflow(int ch) {
    if (ch == traits_type::eof()) return 1;
    if (busy_) {
        if (kept_) kept_->sputc(traits_type::to_char_type(ch));
        return 1;
    }
    BusyFlag busy(busy_);
    const char c = traits_type::to_char_type(ch);
    mexPrintf("%.1s", &c);
    mexEvalString("drawnow;");
    return 1;
}

std::streamsize mexStream::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return n < 0 ? 0 : n;
    if (busy_) return kept_ ? kept_->sputn(s, n) : n;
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
