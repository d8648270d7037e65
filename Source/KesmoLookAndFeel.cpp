#include "KesmoLookAndFeel.h"

#include "Kesmo.h"

KesmoLookAndFeel::KesmoLookAndFeel (Kesmo* processor) : owner (processor) {}

KesmoLookAndFeel::~KesmoLookAndFeel() = default;

void KesmoLookAndFeel::setTheme (const juce::String& name)
{
    themeName = name;
    owner->setGuiTheme (name);
    owner->sendLookAndFeelChange();
}
