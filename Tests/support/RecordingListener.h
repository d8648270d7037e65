/*
 * Formats each callback's arguments as a short line and passes it to add, which appends it under a
 * lock. A test calls taken to get the lines gathered so far and empty the list, so each call
 * covers the stretch since the last one. Registering with a processor, and removal from it, is
 * left to the test.
 */
#pragma once

#include "Kesmo.h"

/** Records every notification of the processor as a line of text, in the order of arrival. */
struct RecordingListener : public Kesmo::Listener
{
    explicit RecordingListener (juce::String n = {}) : name (std::move (n)) {}

    void pluginParameterChanged (int index, float value) override
    {
        add ("parameter " + juce::String (index) + " " + juce::String (value));
    }
    void pluginZoneParameterChanged (int program, int zone, int param, float value) override
    {
        add ("zoneParameter " + juce::String (program) + " " + juce::String (zone) + " " + juce::String (param) + " "
             + juce::String (value));
    }
    void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi) override
    {
        /* Program 0, zone 2 chosen over MIDI gives "selection 0 2 midi"; otherwise the suffix is
           absent. */
        add ("selection " + juce::String (program) + " " + juce::String (zone) + (fromMidi ? " midi" : ""));
    }
    void pluginZoneAdded (int program, int zone) override { add ("added " + pz (program, zone)); }
    void pluginZoneRemoved (int program, int zone) override { add ("removed " + pz (program, zone)); }
    void pluginZoneChanged (int program, int zone) override { add ("changed " + pz (program, zone)); }
    void pluginZoneMetadataChanged (int program, int zone) override { add ("metadata " + pz (program, zone)); }
    void pluginOptionChanged() override { add ("option"); }

    static juce::String pz (int program, int zone) { return juce::String (program) + " " + juce::String (zone); }

    void add (const juce::String& event)
    {
        const juce::ScopedLock sl (lock);
        /* A listener named "A" records "A: option", which keeps several listeners' lines apart. */
        events.add (name.isEmpty() ? event : name + ": " + event);
    }

    juce::StringArray taken()
    {
        const juce::ScopedLock sl (lock);
        /* Copying and clearing under one lock keeps an event from another thread from being lost
           between the two. */
        auto copy = events;
        events.clear();
        return copy;
    }

    juce::String name;
    juce::CriticalSection lock;
    juce::StringArray events;
};
