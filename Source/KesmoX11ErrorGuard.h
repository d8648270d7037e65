#pragma once

#include <juce_core/juce_core.h>

/**
    Keeps X errors on the program's own display from ending the program, whatever X error handler a
    hosted plug-in installs.

    Xlib has one error handler per process. JUCE sets one that lets errors go, in the stand-alone
    application only (inside a plug-in host the host owns it). A plug-in whose editor starts GTK 2
    replaces it with GDK's, which ends the process on any error it has not trapped, on any display:
    JUCE asking about a window that the plug-in destroyed under it is then the end of the program.

    One of these is held around every call into a hosted plug-in that can set the handler (its
    creation, the opening and closing of its editor, its unloading). When the handler changed during
    the call, a handler of ours takes its place: errors on JUCE's display are let go, as JUCE's own
    handler does, and every other display's errors go to the handler it replaced, so that the
    plug-in's traps on its own connection keep working. When the handler did not change, it stays as
    it was (JUCE's, or the plug-in host's). When this code goes (a plug-in host unloading the
    plug-in, or the program's end), a handler of ours still in place gives way to the one it
    replaced.

    Nothing is done while JUCE has no display. The I/O error handler is left alone: Xlib ends the
    process after a broken connection whatever that handler does. Message thread.
*/
class KesmoX11ErrorGuard
{
public:
    KesmoX11ErrorGuard();
    ~KesmoX11ErrorGuard();

private:
    using AnyFunction = void (*)();

    /** The handler in place when the call began (null when nothing is watched). */
    AnyFunction handlerBefore = nullptr;

    JUCE_DECLARE_NON_COPYABLE (KesmoX11ErrorGuard)
};
