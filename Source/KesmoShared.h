#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The drawing resources every part of the interface shares: the logo and six fonts, made from the
    files embedded in the program (BinaryData).

    One object serves every processor of the process: each processor holds a
    juce::SharedResourcePointer to it, the first holder creates it and the last one deletes it. It
    never changes after construction and is read on the message thread only.
*/
class KesmoSharedResources
{
public:
    /** Builds the logo and the six fonts from the embedded files. */
    KesmoSharedResources();
    ~KesmoSharedResources();

    /** The logo (50 x 50 units, white), or null when its drawing did not come out as a composite. */
    std::unique_ptr<juce::DrawableComposite> logo;

    /** The installed sans-serif face "DejaVu Sans", resolved by name, height 16, plain. */
    juce::Font systemFont;

    /** The embedded faces, at JUCE's default height (14): take them with juce::Font::withHeight.
        iconFont has its icons at the private-use code points from U+F000 (U+F128 question mark,
        U+F129 letter i, U+F12A exclamation mark...). */
    juce::Font iconFont, instructionFont, boldFont, lightFont, regularFont;

    /** The name the system font is resolved by. */
    static constexpr const char* systemFontName = "DejaVu Sans";

private:
    JUCE_DECLARE_NON_COPYABLE (KesmoSharedResources)
};
