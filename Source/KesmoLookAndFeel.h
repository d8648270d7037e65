#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Kesmo;

/**
    The instrument's look-and-feel, owned by the processor. For now JUCE's own look with the theme
    name recorded, until the themes are built.
*/
class KesmoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit KesmoLookAndFeel (Kesmo* processor);
    ~KesmoLookAndFeel() override;

    /** Selects the named theme, stores it as the theme option and makes the open editor re-read it. */
    void setTheme (const juce::String& name);

    const juce::String& getThemeName() const noexcept { return themeName; }

private:
    Kesmo* owner;
    juce::String themeName;

    JUCE_DECLARE_NON_COPYABLE (KesmoLookAndFeel)
};
