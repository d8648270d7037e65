#pragma once

#include "KesmoTool.h"
#include "RecordingListener.h"
#include "TestHome.h"

/** Processors for the command suites: a first start in the test home with logging on, so that the
    commands' log lines can be read back, and a listener recording every notice. */
namespace CommandTest
{
struct LoggingHome
{
    LoggingHome()
    {
        TestHome::freshDataDirectory();
        juce::StringPairArray values;
        values.set ("logging", "1");
        TestHome::seedSettings (values);
    }
};

struct Processor : private LoggingHome
{
    explicit Processor (bool undoOn = true)
    {
        kesmo.setUndoEnabled (undoOn);
        kesmo.addKesmoListener (&listener);
    }

    ~Processor() { kesmo.removeKesmoListener (&listener); }

    Kesmo kesmo;
    RecordingListener listener;
};
} // namespace CommandTest
