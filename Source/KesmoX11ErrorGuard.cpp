// JUCE declares its X11 window system (whose display is JUCE's) together with the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "KesmoX11ErrorGuard.h"

#include <atomic>
#include <dlfcn.h>

namespace
{
using ErrorHandler = int (*) (::Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

/** The handler that ours replaced: the errors of every display but JUCE's go to it. */
std::atomic<ErrorHandler> replacedHandler { nullptr };

/** Set while ours hands an error on: a handler that hands what it does not want back to the one it
    replaced (ours) would otherwise send it round for ever. */
thread_local bool handingOn = false;

int letJuceDisplayErrorsGo (::Display* display, XErrorEvent* event)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    const bool onJuceDisplay = windowSystem != nullptr && display == windowSystem->getDisplay();
    const auto next = replacedHandler.load();

    // JUCE's own handler lets every error go: a window already gone is nothing to end the program for.
    if (onJuceDisplay || next == nullptr || handingOn)
        return 0;

    const juce::ScopedValueSetter<bool> inside (handingOn, true);
    return next (display, event);
}

/** Xlib as JUCE loaded it, through a reference of our own: Xlib stays loaded while a handler of ours
    may be in place. */
class Xlib
{
public:
    static Xlib& get()
    {
        static Xlib xlib;
        return xlib;
    }

    /** Xlib's XSetErrorHandler; null while nothing in the process has loaded Xlib. */
    SetErrorHandler getSetter()
    {
        if (library == nullptr)
            if ((library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) != nullptr)
                setErrorHandler = reinterpret_cast<SetErrorHandler> (::dlsym (library, "XSetErrorHandler"));

        return setErrorHandler;
    }

    /** The handler in place now. Xlib can only tell by being given another: ours stands in for the
        moment. */
    ErrorHandler getCurrent() const
    {
        const auto current = setErrorHandler (letJuceDisplayErrorsGo);

        if (current != letJuceDisplayErrorsGo)
            setErrorHandler (current);

        return current;
    }

    void install (ErrorHandler handler) const { setErrorHandler (handler); }

private:
    Xlib() = default;

    ~Xlib()
    {
        // When this code goes (the plug-in unloaded by its host, or the program's end), a handler of
        // ours still in place gives way to the one it replaced.
        if (setErrorHandler != nullptr && getCurrent() == letJuceDisplayErrorsGo)
            setErrorHandler (replacedHandler.load());

        if (library != nullptr)
            ::dlclose (library);
    }

    void* library = nullptr;
    SetErrorHandler setErrorHandler = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Xlib)
};
} // namespace

KesmoX11ErrorGuard::KesmoX11ErrorGuard()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    auto& xlib = Xlib::get();

    if (xlib.getSetter() != nullptr)
        handlerBefore = reinterpret_cast<AnyFunction> (xlib.getCurrent());
}

KesmoX11ErrorGuard::~KesmoX11ErrorGuard()
{
    if (handlerBefore == nullptr)
        return;

    const auto& xlib = Xlib::get();
    const auto current = xlib.getCurrent();

    if (current == letJuceDisplayErrorsGo || current == reinterpret_cast<ErrorHandler> (handlerBefore))
        return;

    // The plug-in set a handler of its own during the call: its display's errors still go to it.
    replacedHandler.store (current);
    xlib.install (letJuceDisplayErrorsGo);
}
