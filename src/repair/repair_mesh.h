#pragma once
// The working mesh of the repair engine: a Triangulation plus the angle setting.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

class RepairMesh : public Triangulation {
public:
    /// Degeneracy tolerance in degrees (-a). 0 selects the exact collinearity test.
    double epsilonAngle = 0;

    using Triangulation::Triangulation;
    RepairMesh() = default;
};

}  // namespace trimend
