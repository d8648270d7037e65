#pragma once

#include <juce_core/juce_core.h>

/**
    The fonts and logo shared by every holder in the process, created by the first
    juce::SharedResourcePointer that asks for them and deleted with the last. Empty until the
    interface's fonts are built.
*/
class KesmoSharedResources
{
public:
    KesmoSharedResources();
    ~KesmoSharedResources();

private:
    JUCE_DECLARE_NON_COPYABLE (KesmoSharedResources)
};
