// The whole in-house library is compiled as this one unit.
#include "dravo.h"

// Sub-folder sources.
#include "maths/dravo_Complex.cpp"
#include "filters/dravo_PrototypeDesigner.cpp"
#include "filters/dravo_BiquadCascade.cpp"
#include "filters/dravo_EllipticSubBandFilter.cpp"
#include "transforms/dravo_FourierTransformer.cpp"
#include "transforms/dravo_FourierTransformerRadix2.cpp"
#include "transforms/dravo_Convolvers.cpp"
#include "analysis/dravo_OnsetDetector.cpp"
