// Weights of the evidence by which refineRegion chooses among its candidate regions (see
// RegionFeature in refineRegion.h). Written by tools/learnRegionChoice; do not edit by hand.
//
// learnt with --tau 0.1 --ridge 0.1 --steps 2000 from:
//   odd.tsv (weight 1)
//   q.tsv (weight 2)
#pragma once

#include <array>

#include "refine/refineRegion.h"

namespace polarcut {

constexpr std::array<double, kRegionFeatures> kRegionChoiceWeights = {
    0.275892378,  // outline
    -0.110242511,  // inner
    -8.10540227,  // frameShare
    0.179628949,  // compactness
    0.209205361,  // areaShare
    0.206984506,  // growth
    -0.932507102,  // polarOverlap
    1.17541698,  // colourRing
    0.289696749,  // textureRing
    0.474514625,  // colourFrame
    0.315722084,  // textureFrame
};

}  // namespace polarcut
