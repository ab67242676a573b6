#pragma once
// Tells a caller, once, that a mesh is about to be edited.

#include <functional>
#include <utility>

namespace trimend {

/// Runs its callback before the first edit of a mesh: with false before the
/// first edit that only moves vertices (moving()), with true before the first
/// one that may change anything else (changing()). Each runs at most once;
/// after changing(), moving() does nothing. The cleaning loop calls these
/// only where a step will edit the mesh: searches and checks only mark, so a
/// cleaning that finds nothing to change never calls them.
class BeforeFirstChange {
public:
    BeforeFirstChange() = default;
    explicit BeforeFirstChange(std::function<void(bool anything)> f) : f_(std::move(f)) {}

    void moving() {
        if (moved_) return;
        moved_ = true;
        if (f_) f_(false);
    }
    void changing() {
        if (changed_) return;
        changed_ = moved_ = true;
        if (f_) f_(true);
    }
    bool moved() const { return moved_; }

private:
    std::function<void(bool)> f_;
    bool moved_ = false, changed_ = false;
};

/// change->changing() unless change is null.
inline void beforeChange(BeforeFirstChange* change) {
    if (change) change->changing();
}

}  // namespace trimend
