/*
    Window-suite helpers that talk to the X server directly: a window's pixels, as a screenshot tool
    reads them, and the pointer, read and moved as an input device moves it (without starting a
    process for each move). Kept in C so that Xlib's macros stay out of the JUCE test sources.
*/
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

/* Copies the window's w x h pixels as RGB bytes into out (3 * w * h bytes); returns 0 on success. */
int kesmoCaptureWindow (unsigned long window, int w, int h, unsigned char* out)
{
    Display* display = XOpenDisplay (NULL);
    XImage* image;
    int x, y;

    if (display == NULL)
        return 1;

    image = XGetImage (display, (Window) window, 0, 0, (unsigned int) w, (unsigned int) h, AllPlanes, ZPixmap);

    if (image == NULL)
    {
        XCloseDisplay (display);
        return 2;
    }

    for (y = 0; y < h; ++y)
        for (x = 0; x < w; ++x)
        {
            unsigned long pixel = XGetPixel (image, x, y);
            unsigned char* p = out + 3 * (y * w + x);
            p[0] = (unsigned char) ((pixel & image->red_mask) >> 16);
            p[1] = (unsigned char) ((pixel & image->green_mask) >> 8);
            p[2] = (unsigned char) (pixel & image->blue_mask);
        }

    XDestroyImage (image);
    XCloseDisplay (display);
    return 0;
}

/* The pointer helpers and the map-state query keep one connection of their own, opened at first use. */
static Display* pointerDisplay (void)
{
    static Display* display = NULL;

    if (display == NULL)
        display = XOpenDisplay (NULL);

    return display;
}

/* Where the X server has the pointer, in root-window pixels; returns 0 on success. */
int kesmoPointerPosition (int* x, int* y)
{
    Display* display = pointerDisplay();
    Window root, child;
    int winX, winY;
    unsigned int mask;

    if (display == NULL)
        return 1;

    return XQueryPointer (display, DefaultRootWindow (display), &root, &child, x, y, &winX, &winY, &mask) ? 0 : 2;
}

/* Moves the pointer as an input device would (XTest), and returns once the server has done it;
   returns 0 on success. */
int kesmoMovePointer (int x, int y)
{
    Display* display = pointerDisplay();

    if (display == NULL)
        return 1;

    if (! XTestFakeMotionEvent (display, -1, x, y, CurrentTime))
        return 2;

    XSync (display, False);
    return 0;
}

/* 1 when the window is mapped and viewable on the server, 0 when not, -1 without a display. */
int kesmoWindowIsViewable (unsigned long window)
{
    Display* display = pointerDisplay();
    XWindowAttributes attributes;

    if (display == NULL)
        return -1;

    if (! XGetWindowAttributes (display, (Window) window, &attributes))
        return 0;

    return attributes.map_state == IsViewable ? 1 : 0;
}

/* Gives the window the keyboard focus and returns once the server has done it; returns 0 on
   success. */
int kesmoFocusWindow (unsigned long window)
{
    Display* display = pointerDisplay();

    if (display == NULL)
        return 1;

    XSetInputFocus (display, (Window) window, RevertToParent, CurrentTime);
    XSync (display, False);
    return 0;
}

/* Sends the window a key event of the key symbol as the server would (a press or a release with
   the time stamp given, 0 for now), without changing the key's state on the server: an
   auto-repeat's release and press arrive this way, the key staying down all along. */
int kesmoSendKeyEvent (unsigned long window, const char* keysymName, int press, unsigned long time)
{
    Display* display = pointerDisplay();
    XKeyEvent event;
    KeySym keysym = XStringToKeysym (keysymName);

    if (display == NULL || keysym == NoSymbol)
        return 1;

    memset (&event, 0, sizeof (event));
    event.type = press ? KeyPress : KeyRelease;
    event.display = display;
    event.window = (Window) window;
    event.root = DefaultRootWindow (display);
    event.subwindow = None;
    event.time = time != 0 ? (Time) time : CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode (display, keysym);
    event.state = 0;

    if (XSendEvent (display, (Window) window, True, press ? KeyPressMask : KeyReleaseMask, (XEvent*) &event) == 0)
        return 1;

    XSync (display, False);
    return 0;
}

/* Presses and releases the pointer button where the pointer is, as an input device does (XTest),
   with no motion before or after, and returns once the server has made both events; returns 0 on
   success. */
int kesmoClickButton (unsigned int button)
{
    Display* display = pointerDisplay();

    if (display == NULL)
        return 1;

    if (! XTestFakeButtonEvent (display, button, True, CurrentTime)
        || ! XTestFakeButtonEvent (display, button, False, CurrentTime))
        return 2;

    XSync (display, False);
    return 0;
}
