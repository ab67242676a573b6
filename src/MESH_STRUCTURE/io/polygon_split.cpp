#include "MESH_STRUCTURE/io/polygon_split.h"

namespace trimend {
namespace io {

PolygonSplit splitPolygon(ExtVertex* const* ext, const int* idx, std::size_t n,
                          std::vector<std::array<int, 3>>& out) {
    (void)ext;
    for (std::size_t k = 1; k + 1 < n; ++k) out.push_back({idx[0], idx[k], idx[k + 1]});
    return PolygonSplit::kFan;
}

}  // namespace io
}  // namespace trimend
