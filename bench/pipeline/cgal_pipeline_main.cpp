// The CGAL-only repair as a process of its own, for timing it against
// trimend's default run on the same file.
//
//   cgal_pipeline <in> <out.off>

#include <cstdio>

#include "cgal_pipeline.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cgal_pipeline <in> <out.off>\n");
        return 2;
    }
    return runCgalPipeline(argv[1], argv[2]);
}
