// Keeps Xlib from ending a test process on the harmless errors of a bare virtual display.
#pragma once

/** Installs an X error handler that ignores errors; without X11 it does nothing. */
void tolerateXErrors();
