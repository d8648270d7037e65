#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Synthetic mouse events for the headless widget suites, handed straight to a component. */
namespace TestMouse
{
/** A mouse event on the component at (x, y), its drag having started at `down`. */
inline juce::MouseEvent
mouse (juce::Component& c, juce::Point<int> at, juce::ModifierKeys mods, juce::Point<int> down = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             at.toFloat(),
                             mods,
                             juce::MouseInputSource::defaultPressure,
                             0.0f,
                             0.0f,
                             0.0f,
                             0.0f,
                             &c,
                             &c,
                             now,
                             down.toFloat(),
                             now,
                             1,
                             false);
}
} // namespace TestMouse
