/*
    Test helper for the window suite, as a window manager would act:
      kesmo_x11_close wait   TITLE SECONDS  waits until a viewable top-level window titled TITLE exists
      kesmo_x11_close exists TITLE          looks once, without waiting
      kesmo_x11_close close  TITLE          asks that window to close (WM_DELETE_WINDOW)
    Exits 0 on success, 1 when no such window appears, 2 on usage or display errors.
*/
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Compares the property byte for byte with text. The read takes at most 256 units of 32 bits, so
   1024 bytes, and AnyPropertyType accepts a title whatever its text type. A window without the
   property gives no match. */
static int propertyEquals (Display* display, Window w, Atom property, const char* text)
{
    Atom type;
    int format, equal = 0;
    unsigned long count, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty (display, w, property, 0, 256, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data != NULL)
    {
        /* For format 8 the item count is also the byte count, which the length test relies on.
           Lengths are compared first, so memcmp stays inside both buffers and a mere prefix does
           not match: "Bank" has 4 bytes, "Bank 2" has 6. */
        equal = format == 8 && strlen (text) == count && memcmp (data, text, count) == 0;
        XFree (data);
    }
    return equal;
}

/* JUCE writes the title as UTF8_STRING into WM_NAME, which XFetchName does not read. */
static int titleMatches (Display* display, Window w, const char* title)
{
    return propertyEquals (display, w, XA_WM_NAME, title)
           || propertyEquals (display, w, XInternAtom (display, "_NET_WM_NAME", False), title);
}

/* Searches depth first and returns the first viewable match, or 0. Called on the root window with
   depth 0, it looks at five levels of windows (depth 0 to 4), since a window manager may put a
   program's window inside a frame of its own. A window with the right title that is not viewable
   is passed over, but its children are still searched. */
static Window findWindow (Display* display, Window parent, const char* title, int depth)
{
    Window root, parentOut, *children = NULL, found = 0;
    unsigned int count = 0;
    if (depth > 4 || ! XQueryTree (display, parent, &root, &parentOut, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes;
        if (titleMatches (display, children[i], title) && XGetWindowAttributes (display, children[i], &attributes)
            && attributes.map_state == IsViewable)
            found = children[i];
        else
            found = findWindow (display, children[i], title, depth + 1);
    }
    if (children != NULL)
        XFree (children);
    return found;
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf (stderr, "usage: %s wait TITLE SECONDS | exists TITLE | close TITLE\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open display\n");
        return 2;
    }
    const char* title = argv[2];
    /* Stays 1 unless a branch finds the window or the command word is unknown. */
    int result = 1;
    if (strcmp (argv[1], "wait") == 0)
    {
        /* One look each tenth of a second: 5 seconds make 50 looks, no SECONDS argument makes 300.
           The time of the searches comes on top, and 0 makes no look and exits 1. */
        int tenths = (argc > 3 ? atoi (argv[3]) : 30) * 10;
        for (int i = 0; i < tenths && result != 0; ++i)
        {
            if (findWindow (display, DefaultRootWindow (display), title, 0) != 0)
                result = 0;
            else
                usleep (100000);
        }
    }
    else if (strcmp (argv[1], "exists") == 0)
    {
        result = findWindow (display, DefaultRootWindow (display), title, 0) != 0 ? 0 : 1;
    }
    else if (strcmp (argv[1], "close") == 0)
    {
        Window w = findWindow (display, DefaultRootWindow (display), title, 0);
        if (w != 0)
        {
            XEvent event;
            memset (&event, 0, sizeof (event));
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
            event.xclient.data.l[1] = CurrentTime;
            /* With an empty event mask the X server delivers the message to the client that
               created the window. That client decides what to do, so exit code 0 tells that the
               request was sent, while the window may still be open. */
            XSendEvent (display, w, False, NoEventMask, &event);
            XFlush (display);
            result = 0;
        }
    }
    else
        result = 2;
    XCloseDisplay (display);
    return result;
}
