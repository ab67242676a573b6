/*
 * Validates a compressed-column graph and numbers its strongly connected components without
 * recursion, so deep graphs consume heap memory, not call stack. check_csc has to accept the
 * arrays first, because label_strong_components indexes them with no bounds tests. The search
 * stack holds the current path, while component_stack holds reached vertices whose component is
 * still open; the low array ties the two together.
 */
#include "graphlabel/strong_components.h"

#include <limits>
#include <type_traits>
#include <vector>

namespace graphlabel {
namespace {

// low[v]: 0 while v is unreached, kDone once its component is numbered, otherwise
// the smallest discovery time v is known to reach on the component stack. Done
// vertices never lower a low value, so one min() covers every edge kind.
constexpr std::uint32_t kUnreached = 0;
constexpr std::uint32_t kDone = std::numeric_limits<std::uint32_t>::max();

template <typename Index>
struct Frame {
    std::uint32_t v;
    std::uint32_t time;  // discovery time of v
    Index next;          // position of the next out-edge of v
};

template <typename Index>
bool in_range(Index i, std::size_t n) {
    if constexpr (std::is_signed_v<Index>)
        if (i < 0) return false;
    return std::size_t(i) < n;
}

}  // namespace

template <typename Index>
bool check_csc(std::size_t n, std::size_t room, const Index* ir, const Index* jc, std::string* err) {
    // Discovery times run from 1 to n, so this limit keeps them and the vertex indices below
    // kDone, and component numbers within std::int32_t.
    if (n > kMaxVertices) {
        if (err) *err = "Input is too large.";
        return false;
    }
    bool ok = jc != nullptr && jc[0] == 0;
    for (std::size_t j = 0; ok && j < n; ++j) ok = jc[j] <= jc[j + 1];
    // jc[n] may equal room, hence room + 1: with room 5, totals 0 to 5 pass. The && chain leaves
    // jc[n] unread when jc is null.
    ok = ok && in_range(jc[n], room + 1);
    ok = ok && (jc[n] == 0 || ir != nullptr);
    if (ok) {
        const std::size_t nnz = std::size_t(jc[n]);
        for (std::size_t p = 0; ok && p < nnz; ++p) ok = in_range(ir[p], n);
    }
    if (!ok && err) *err = "Input sparse matrix is malformed.";
    return ok;
}

template <typename Index>
std::int32_t label_strong_components(std::size_t n, const Index* ir, const Index* jc, std::int32_t* comp) {
    std::vector<std::uint32_t> low(n, kUnreached);
    std::vector<std::uint32_t> component_stack;
    std::vector<Frame<Index>> search_stack;
    component_stack.reserve(n < 1024 ? n : 1024);
    search_stack.reserve(n < 1024 ? n : 1024);
    std::uint32_t dfs_time = 0;
    std::int32_t c = 0;

    for (std::size_t s = 0; s < n; ++s) {
        if (low[s] != kUnreached) continue;
        low[s] = ++dfs_time;
        component_stack.push_back(std::uint32_t(s));
        search_stack.push_back({std::uint32_t(s), dfs_time, jc[s]});
        std::uint32_t returning = kDone;  // child just finished, if any

        while (!search_stack.empty()) {
            Frame<Index>& top = search_stack.back();
            const std::uint32_t u = top.v;
            std::uint32_t low_u = low[u];
            // Folds in the child's result when its parent resumes. A child that closed its own
            // component left kDone in low, which changes nothing here.
            if (returning != kDone && low[returning] < low_u) low_u = low[returning];
            returning = kDone;

            const Index end = jc[u + 1];
            Index p = top.next;
            bool descended = false;
            for (; p < end; ++p) {
                const std::uint32_t w = std::uint32_t(ir[p]);
                const std::uint32_t low_w = low[w];
                if (low_w == kUnreached) {
                    // Saved before the push so that the parent resumes after this edge, with the
                    // minimum gathered so far.
                    top.next = p + 1;
                    low[u] = low_u;
                    low[w] = ++dfs_time;
                    component_stack.push_back(w);
                    search_stack.push_back({w, dfs_time, jc[w]});  // may move `top`
                    descended = true;
                    break;
                }
                if (low_w < low_u) low_u = low_w;
            }
            if (descended) continue;

            // u is finished
            const std::uint32_t time_u = top.time;
            search_stack.pop_back();
            // u reaches no older open vertex, so it and everything above it on component_stack
            // form one component. For edges 0->1, 1->0, 1->2: vertex 2 has time 3 and low 3 and
            // becomes component 0; vertex 1 has time 2 but low 1, so it stays open; vertex 0 then
            // closes component 1 with both.
            if (low_u == time_u) {
                std::uint32_t w;
                do {
                    w = component_stack.back();
                    component_stack.pop_back();
                    comp[w] = c;
                    low[w] = kDone;
                } while (w != u);
                ++c;
            } else {
                low[u] = low_u;
            }
            returning = u;
        }
    }
    return c;
}

// The templates are defined in this source file, so another index type needs its own
// instantiations here to link.
template bool check_csc(std::size_t, std::size_t, const std::int32_t*, const std::int32_t*, std::string*);
template bool check_csc(std::size_t, std::size_t, const std::int64_t*, const std::int64_t*, std::string*);
template bool check_csc(std::size_t, std::size_t, const std::size_t*, const std::size_t*, std::string*);
template std::int32_t label_strong_components(std::size_t, const std::int32_t*, const std::int32_t*, std::int32_t*);
template std::int32_t label_strong_components(std::size_t, const std::int64_t*, const std::int64_t*, std::int32_t*);
template std::int32_t label_strong_components(std::size_t, const std::size_t*, const std::size_t*, std::int32_t*);

}  // namespace graphlabel
