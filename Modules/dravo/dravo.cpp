// The whole in-house library is compiled as this one unit.
#include "dravo.h"

// Sub-folder sources.
#include "maths/dravo_Complex.cpp"
#include "maths/dravo_ArrayFunctions.cpp"
#include "filters/dravo_PrototypeDesigner.cpp"
#include "filters/dravo_BiquadCascade.cpp"
#include "filters/dravo_EllipticSubBandFilter.cpp"
#include "filters/dravo_BiquadStages.cpp"
#include "filters/dravo_PrototypeTransforms.cpp"
#include "filters/dravo_OnePoleFilter.cpp"
#include "filters/dravo_TwoPoleFilter.cpp"
#include "filters/dravo_CombAllpassDamping.cpp"
#include "filters/dravo_CookbookFilter.cpp"
#include "filters/dravo_SmallFilters.cpp"
#include "filters/dravo_FourPoleFilter.cpp"
#include "filters/dravo_LadderFilter.cpp"
#include "filters/dravo_MultiModeFilter.cpp"
