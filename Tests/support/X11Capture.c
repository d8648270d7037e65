/*
    Window-suite screenshot helper that reads a window's pixels from the X server, as a screenshot
    tool would. Kept in C so that Xlib's macros stay out of the JUCE test sources.
*/
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
