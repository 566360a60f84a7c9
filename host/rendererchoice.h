#pragma once

namespace quenholt::host {

// On a Linux machine without a graphics device (a virtual machine, a container, a headless X server),
// OpenGL can only be Mesa's software rasterizer, which compiles every shader the first frame needs
// with its just-in-time compiler: that delays the first frame by more than everything else the
// launcher does before it. There the screen is drawn with Qt Quick's own software renderer instead,
// which draws the same screen (the screen tests draw with it) and repaints only what changed.
// Asking OpenGL which renderer it is would cost as much as the delay itself, so the device nodes
// decide. A renderer chosen from outside (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone. Call
// before the first window.
void avoidSoftwareOpenGL();

} // namespace quenholt::host
