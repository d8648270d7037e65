/*******************************************************************************
 The block below describes the properties of this module, and is read by
 the Projucer and the CMake module support.

 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 dravo
  vendor:             Orvane
  version:            2.7.0
  name:               Dravo signal processing
  description:        Orvane's in-house signal-processing library: filter design,
                      decimation, filters, synthesis, effects and transforms.
  license:            Proprietary
  minimumCppStandard: 17

  dependencies:       juce_core juce_events

 END_JUCE_MODULE_DECLARATION

*******************************************************************************/

#pragma once
#define DRAVO_H_INCLUDED

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

// Sub-folder headers, in dependency order.
#include <cmath>
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "maths/dravo_Complex.h"
#include "maths/dravo_ArrayFunctions.h"
#include "filters/dravo_PrototypeDesigner.h"
#include "filters/dravo_BiquadCascade.h"
#include "filters/dravo_EllipticSubBandFilter.h"
#include "filters/dravo_FilterHelpers.h"
#include "filters/dravo_BiquadStages.h"
#include "filters/dravo_PrototypeTransforms.h"
#include "filters/dravo_OnePoleFilter.h"
#include "filters/dravo_TwoPoleFilter.h"
#include "filters/dravo_CombAllpassDamping.h"
#include "filters/dravo_CookbookFilter.h"
#include "filters/dravo_SmallFilters.h"
#include "filters/dravo_FourPoleFilter.h"
#include "filters/dravo_LadderFilter.h"
#include "filters/dravo_MultiModeFilter.h"
#include "filters/dravo_VowelFilter.h"
#include "filters/dravo_CombResonator.h"
#include "events/dravo_AsyncListenerList.h"
