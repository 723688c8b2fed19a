// Keeps Xlib from ending a test process on the harmless errors of a bare virtual display.
// Apart from the framework's headers: Xlib's macros (None, KeyPress, Bool) clash with its names.
#include "XErrors.h"

#if TQ4R_TESTS_HAVE_X11
 #include <X11/Xlib.h>
#endif

/** The framework installs a forgiving X error handler only in applications; a test process keeps
    Xlib's default, which ends the process when the framework names a window-manager atom (such as
    _NET_WM_PING) that a display without a window manager has never heard of. */
void tolerateXErrors()
{
#if TQ4R_TESTS_HAVE_X11
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
#endif
}
