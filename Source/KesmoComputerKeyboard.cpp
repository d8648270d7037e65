#include "KesmoComputerKeyboard.h"

namespace
{
/** The X server's own key states, read on a connection of this class's own: a round trip on
    JUCE's connection could read the events waiting for JUCE into Xlib's queue, where they would
    wait for the next event. Without X (or its library) nothing can be told. Message thread only. */
class ServerKeyboard
{
public:
    static ServerKeyboard& get()
    {
        static ServerKeyboard keyboard;
        return keyboard;
    }

    ~ServerKeyboard()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    /** Reads the 256 key states (one bit per X key code); false when they cannot be read. */
    bool read (char (&keys)[32]) { return display != nullptr && queryKeymap (display, keys) != 0; }

    /** The X key code of a JUCE character key code (its key symbol), or 0. */
    int keyCodeOf (int juceKeyCode) const
    {
        return display != nullptr ? (int) keysymToKeycode (display, (unsigned long) juceKeyCode) : 0;
    }

private:
    juce::DynamicLibrary library;
    void* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
    int (*queryKeymap) (void*, char*) = nullptr;
    unsigned char (*keysymToKeycode) (void*, unsigned long) = nullptr;
    void* display = nullptr;

    ServerKeyboard()
    {
        if (! library.open ("libX11.so.6"))
            return;

        openDisplay = reinterpret_cast<decltype (openDisplay)> (library.getFunction ("XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype (closeDisplay)> (library.getFunction ("XCloseDisplay"));
        queryKeymap = reinterpret_cast<decltype (queryKeymap)> (library.getFunction ("XQueryKeymap"));
        keysymToKeycode = reinterpret_cast<decltype (keysymToKeycode)> (library.getFunction ("XKeysymToKeycode"));

        if (openDisplay != nullptr && closeDisplay != nullptr && queryKeymap != nullptr && keysymToKeycode != nullptr)
            display = openDisplay (nullptr);
    }

    JUCE_DECLARE_NON_COPYABLE (ServerKeyboard)
};
} // namespace

bool KesmoComputerKeyboard::isAutoRepeatRelease() const
{
    // JUCE pairs an auto-repeat's release with the press that follows it only when both wait in
    // its queue; on a loaded machine the press can come a little later, so that the held key would
    // be let go and struck again. The server still has a repeating key down.
    juce::Array<int> released;

    for (int key = keysDown.findNextSetBit (0); key >= 0; key = keysDown.findNextSetBit (key + 1))
        if (! juce::KeyPress::isKeyCurrentlyDown (key))
            released.add (key);

    char keys[32] = {};
    auto& server = ServerKeyboard::get();

    if (released.isEmpty() || ! server.read (keys))
        return false;

    for (auto key : released)
    {
        const int code = server.keyCodeOf (key);

        if (code <= 0 || (keys[code / 8] & (1 << (code % 8))) == 0)
            return false;
    }

    return true;
}

bool KesmoComputerKeyboard::keyStateChanged (juce::MidiKeyboardComponent& keyboard, bool isKeyDown)
{
    // A repeat's release goes no further: the keyboard still has the key down when its press comes.
    if (! isKeyDown && isAutoRepeatRelease())
        return true;

    keysDown.clear();

    for (int key = 32; key < 127; ++key)
        if (juce::KeyPress::isKeyCurrentlyDown (key))
            keysDown.setBit (key);

    return keyboard.keyStateChanged (isKeyDown);
}
