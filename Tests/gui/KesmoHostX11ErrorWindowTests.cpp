// X errors on the program's own display while hosted plug-ins install X error handlers of their own
// (run under Xvfb). The binary's main makes JUCE take the process for a stand-alone application, so
// that JUCE sets its own X error handlers as it does in the application shell. Each case runs in a
// process of its own: a plug-in's handler that ends the process ends the case with it.
#include <catch2/catch.hpp>

#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

#include <X11/Xlib.h>

namespace
{
int letErrorGo (Display*, XErrorEvent*)
{
    return 0;
}

/** The process's X error handler now (read by setting another for a moment). */
XErrorHandler currentErrorHandler()
{
    const auto current = XSetErrorHandler (letErrorGo);
    XSetErrorHandler (current);
    return current;
}

/** The handler Xlib uses when nobody set one: it ends the process. */
XErrorHandler xlibDefaultErrorHandler()
{
    const auto current = XSetErrorHandler (nullptr);
    return XSetErrorHandler (current);
}

/** A window of ours on JUCE's display, destroyed behind JUCE's back and then asked whether it is
    showing: JUCE reads its properties, and the server answers BadWindow on JUCE's display. Removing
    it from the desktop destroys it again, with another BadWindow, handled at the next round trip. */
void provokeErrorsOnJuceDisplay()
{
    juce::Component ours;
    ours.setSize (64, 48);
    ours.addToDesktop (0);
    ours.setVisible (true);
    const auto window = (Window) (juce::pointer_sized_uint) ours.getWindowHandle();
    REQUIRE (window != 0);

    auto* elsewhere = XOpenDisplay (nullptr);
    REQUIRE (elsewhere != nullptr);
    XDestroyWindow (elsewhere, window);
    XSync (elsewhere, False);
    XCloseDisplay (elsewhere);

    ours.isShowing();
    ours.removeFromDesktop();
    juce::Desktop::getMousePosition();
}

float loudness (TestRender::Engine& engine)
{
    auto out = engine.render (4096, { TestRender::noteOn (0, 69) });
    engine.render (512, { TestRender::noteOff (0, 69) });
    return TestRender::peak (out.getReadPointer (0), 0, 4096);
}

/** With the loaded instrument's editor open: X errors on JUCE's display, then again after closing
    the editor by command, and after unloading the instrument with its editor opened again.
    checkOwnDisplay follows each step. */
template <typename Check>
void errorsWhileEditing (TestRender::Engine& engine, Check&& checkOwnDisplay)
{
    auto& k = engine.processor();
    REQUIRE (k.hostIsPluginEditorOpened());
    REQUIRE (TestHome::deliverPostedMessages());
    checkOwnDisplay();
    provokeErrorsOnJuceDisplay();

    k.hostClosePluginEditor();
    CHECK_FALSE (k.hostIsPluginEditorOpened());
    REQUIRE (TestHome::deliverPostedMessages());
    provokeErrorsOnJuceDisplay();
    checkOwnDisplay();
    CHECK (loudness (engine) > 0.1f);

    k.hostOpenPluginEditor();
    REQUIRE (k.hostIsPluginEditorOpened());
    REQUIRE (TestHome::deliverPostedMessages());
    k.hostPluginFree();
    CHECK_FALSE (k.hostHasPluginInstanceOpened());
    REQUIRE (TestHome::deliverPostedMessages());
    provokeErrorsOnJuceDisplay();
    checkOwnDisplay();
}

/** The stand-alone's conditions: a display, and JUCE's handler in place rather than Xlib's. */
XErrorHandler requireJuceHandler()
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    const auto handler = currentErrorHandler();
    REQUIRE (handler != xlibDefaultErrorHandler());
    return handler;
}
} // namespace

TEST_CASE ("An X error on the program's display does not end it after a plug-in's editor set an exiting handler",
           "[xerror][testplugin]")
{
    const auto juceHandler = requireJuceHandler();
    TestRender::Engine engine;
    auto& k = engine.processor();

    // Plug-ins that set no handler leave JUCE's in place: a JUCE-built VST3 instrument, through its
    // editor's opening and closing and its unloading, and the test instrument's creation.
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), false).wasOk());
    REQUIRE (k.hostIsPluginEditorOpened());
    k.hostClosePluginEditor();
    k.hostOpenPluginEditor();
    k.hostPluginFree();

    const auto plugin = TestPlugins::vst2XError();
    REQUIRE (k.getHost().pluginLoadFromFile (plugin).wasOk());
    CHECK (currentErrorHandler() == juceHandler);

    // Its editor sets a handler that ends the process on any error it did not trap, as GDK's does;
    // its trap on its own connection still sees its errors.
    k.hostOpenPluginEditor();
    errorsWhileEditing (engine,
                        [&]
                        {
                            auto* library = ::dlopen (plugin.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
                            REQUIRE (library != nullptr);
                            const auto trap =
                                reinterpret_cast<int (*)()> (::dlsym (library, "kesmo_test_plugin_x_trap"));
                            REQUIRE (trap != nullptr);
                            CHECK (trap() == BadWindow);
                        });
}

TEST_CASE ("An X error on the program's display does not end it after amsynth's editor brought GTK",
           "[xerror][amsynth]")
{
    const juce::File amsynth ("/usr/lib/vst/amsynth_vst.so");

    if (! amsynth.existsAsFile())
    {
        WARN (amsynth.getFullPathName() << " is not installed");
        return;
    }

    const auto juceHandler = requireJuceHandler();
    TestRender::Engine engine;

    // Loaded as the menu loads it, with its editor, which starts GTK: GDK's handler replaced JUCE's.
    REQUIRE (engine.processor().hostLoadPluginFromFile (amsynth, false).wasOk());
    REQUIRE (currentErrorHandler() != juceHandler);
    errorsWhileEditing (engine, [] {});
}
