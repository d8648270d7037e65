/*******************************************************************************
 The block below describes the properties of this module, and is read by
 the Projucer and the CMake module support.

 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 dravo
  vendor:             Orvane
  version:            2.7.0
  name:               Dravo signal processing
  description:        Orvane's in-house signal-processing library: filter design,
                      decimation, filters, synthesis, effects and transforms,
                      legacy ciphers, formulas and a component debugger.
  license:            Proprietary
  minimumCppStandard: 17

  dependencies:       juce_core juce_events juce_gui_basics
  linuxLibs:          mbedcrypto

 END_JUCE_MODULE_DECLARATION

*******************************************************************************/

#pragma once
#define DRAVO_H_INCLUDED

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Sub-folder headers, in dependency order.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include <kissfft/kiss_fftr.h>

#include "maths/dravo_Complex.h"
#include "maths/dravo_ArrayFunctions.h"
#include "maths/dravo_GlobalFunctions.h"
#include "filters/dravo_PrototypeDesigner.h"
#include "filters/dravo_BiquadCascade.h"
#include "filters/dravo_EllipticSubBandFilter.h"
#include "filters/dravo_PolyphaseDecimator.h"
#include "filters/dravo_FilterHelpers.h"
#include "filters/dravo_BiquadStages.h"
#include "filters/dravo_PrototypeTransforms.h"
#include "filters/dravo_OnePoleFilter.h"
#include "filters/dravo_TwoPoleFilter.h"
#include "filters/dravo_CombAllpassDamping.h"
#include "filters/dravo_CookbookFilter.h"
#include "filters/dravo_SmallFilters.h"
#include "filters/dravo_HighOrderEqualizer.h"
#include "filters/dravo_CrossOverQuadrature.h"
#include "filters/dravo_RemezDesigner.h"
#include "filters/dravo_FourPoleFilter.h"
#include "filters/dravo_LadderFilter.h"
#include "filters/dravo_MultiModeFilter.h"
#include "filters/dravo_VowelFilter.h"
#include "filters/dravo_CombResonator.h"
#include "events/dravo_AsyncListenerList.h"
#include "events/dravo_ReaderWriterQueue.h"
#include "modulators/dravo_BreakpointModulator.h"
#include "modulators/dravo_Envelopes.h"
#include "transforms/dravo_FourierCore.h"
#include "transforms/dravo_FourierTransformer.h"
#include "transforms/dravo_FourierTransformerRadix2.h"
#include "transforms/dravo_FourierTransformerFloat.h"
#include "transforms/dravo_Convolvers.h"
#include "analysis/dravo_OnsetDetector.h"
#include "crypto/dravo_Ciphers.h"
#include "expressions/dravo_ExprKit.h"
#include "expressions/dravo_ExpressionEvaluator.h"
#include "gui/dravo_ComponentDebugger.h"
#include "oscillators/dravo_WaveformRenderer.h"
#include "oscillators/dravo_WaveTable.h"
#include "oscillators/dravo_Oscillators.h"
#include "oscillators/dravo_UnisonOscillator.h"
#include "effects/dravo_DelayLines.h"
#include "effects/dravo_Reverb.h"
#include "effects/dravo_ModulationEffects.h"
#include "effects/dravo_FrequencyShifter.h"
#include "effects/dravo_Dynamics.h"
#include "effects/dravo_StereoDistortion.h"
