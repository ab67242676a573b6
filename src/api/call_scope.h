#pragma once
// What a library call sets up around its work and takes down on every exit.

#include "MESH_STRUCTURE/messages.h"
#include "trimend/trimend.h"

namespace trimend {

/// The calling thread's channels go to `reporting` and `error` throws
/// trimend::Error, until the scope ends (also by an exception).
class CallScope {
public:
    explicit CallScope(const Reporting& reporting);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    static Channels channelsFor(const Reporting& reporting);
    ChannelScope channels_;
};

/// Holds acosTolerance at `value` while the lease lasts. Leases of the same
/// value run side by side; a lease of another value waits until the last
/// holder is gone. Never take a second lease on one thread.
class ToleranceLease {
public:
    explicit ToleranceLease(double value);
    ~ToleranceLease();
    ToleranceLease(const ToleranceLease&) = delete;
    ToleranceLease& operator=(const ToleranceLease&) = delete;
};

}  // namespace trimend
