// Every pair of overlapping closed boxes, found by cutting space into cells
// until each holds few boxes. No CGAL here: the search works on doubles only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tricross {

/// Closed axis-aligned box: boxes that only touch overlap.
struct SearchBox {
    double lo[3], hi[3];
};

/// Calls report(i, j) once for every unordered pair of boxes (indices into
/// `boxes`, i != j) that overlap, closed boxes: touching counts. The order of
/// the pairs, and which index comes first, follow the cells and are fixed for
/// given boxes. Coordinates must be finite.
///
/// A cell is halved across its longest side while it holds more than
/// `leaf_size` boxes; a box goes to each half it reaches (the lower half is
/// open above). A pair is reported only in the cell that holds the lower
/// corner of the two boxes' common part, so it comes once however many cells
/// both boxes reach. Inside a cell, boxes are swept along one axis.
template <class Report>
void for_each_overlapping_pair(const std::vector<SearchBox>& boxes, Report&& report, std::size_t leaf_size = 48) {
    if (boxes.size() < 2) return;
    struct Cell {
        double lo[3], hi[3];
        bool closed[3];  // the cell reaches the top of the whole box along that axis
        std::vector<std::int32_t> ids;
        int depth;
    };
    Cell root;
    for (int a = 0; a < 3; ++a) {
        root.lo[a] = boxes[0].lo[a];
        root.hi[a] = boxes[0].hi[a];
        root.closed[a] = true;
    }
    for (const SearchBox& b : boxes)
        for (int a = 0; a < 3; ++a) {
            root.lo[a] = std::min(root.lo[a], b.lo[a]);
            root.hi[a] = std::max(root.hi[a], b.hi[a]);
        }
    root.ids.resize(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) root.ids[i] = std::int32_t(i);
    root.depth = 0;

    std::vector<Cell> stack;
    stack.push_back(std::move(root));
    std::vector<std::pair<double, std::int32_t>> sweep;
    std::vector<SearchBox> packed;
    while (!stack.empty()) {
        Cell c = std::move(stack.back());
        stack.pop_back();
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (c.hi[a] - c.lo[a] > c.hi[axis] - c.lo[axis]) axis = a;
        const double mid = 0.5 * (c.lo[axis] + c.hi[axis]);
        // a cell too thin for its doubles to be halved, or too deep, is swept as it is
        if (c.ids.size() > leaf_size && c.depth < 60 && c.lo[axis] < mid && mid < c.hi[axis]) {
            Cell low, high;
            for (int a = 0; a < 3; ++a) {
                low.lo[a] = high.lo[a] = c.lo[a];
                low.hi[a] = high.hi[a] = c.hi[a];
                low.closed[a] = high.closed[a] = c.closed[a];
            }
            low.hi[axis] = high.lo[axis] = mid;
            low.closed[axis] = false;
            low.depth = high.depth = c.depth + 1;
            low.ids.reserve(c.ids.size() / 2 + c.ids.size() / 8);
            high.ids.reserve(c.ids.size() / 2 + c.ids.size() / 8);
            for (std::int32_t i : c.ids) {
                const SearchBox& b = boxes[std::size_t(i)];
                if (b.lo[axis] < mid) low.ids.push_back(i);
                if (b.hi[axis] >= mid) high.ids.push_back(i);
            }
            // when most boxes reach both halves, halving only copies them
            if (low.ids.size() + high.ids.size() <= c.ids.size() + c.ids.size() / 2) {
                std::vector<std::int32_t>().swap(c.ids);
                stack.push_back(std::move(high));
                stack.push_back(std::move(low));
                continue;
            }
        }

        // sweep along the cell's longest axis, on a packed copy of its boxes
        sweep.clear();
        for (std::int32_t i : c.ids) sweep.emplace_back(boxes[std::size_t(i)].lo[axis], i);
        std::sort(sweep.begin(), sweep.end());
        packed.clear();
        for (const auto& e : sweep) packed.push_back(boxes[std::size_t(e.second)]);
        const int ya = (axis + 1) % 3, za = (axis + 2) % 3;
        const std::size_t n = packed.size();
        for (std::size_t s = 0; s < n; ++s) {
            const SearchBox& a = packed[s];
            const double top = a.hi[axis];
            for (std::size_t t = s + 1; t < n && packed[t].lo[axis] <= top; ++t) {
                const SearchBox& b = packed[t];
                if (a.lo[ya] > b.hi[ya] || b.lo[ya] > a.hi[ya] || a.lo[za] > b.hi[za] || b.lo[za] > a.hi[za]) continue;
                // the lower corner of the common part decides the one cell that reports
                bool here = true;
                for (int d = 0; d < 3 && here; ++d) {
                    const double p = std::max(a.lo[d], b.lo[d]);
                    here = p >= c.lo[d] && (p < c.hi[d] || c.closed[d]);
                }
                if (here) report(sweep[s].second, sweep[t].second);
            }
        }
    }
}

}  // namespace tricross
