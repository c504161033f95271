#include "platform/present_x11.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

unsigned long plat_present_x11_watch(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    Display* dpy = info.info.x11.display;
    const Window win = info.info.x11.window;
    XWindowAttributes a;
    if (!dpy || !XGetWindowAttributes(dpy, win, &a)) return 0;
    // The window's events are selected per connection: this adds to what SDL selected.
    XSelectInput(dpy, win, a.your_event_mask | VisibilityChangeMask);
    return win;
}

bool plat_present_x11_is_visibility(const SDL_SysWMmsg* msg) {
    return msg && msg->subsystem == SDL_SYSWM_X11 && msg->msg.x11.event.type == VisibilityNotify;
}

bool plat_present_x11_visibility(const SDL_Event& event, unsigned long* window, bool* out_of_sight) {
    if (event.type != SDL_SYSWMEVENT || !plat_present_x11_is_visibility(event.syswm.msg)) return false;
    const XVisibilityEvent& v = event.syswm.msg->msg.x11.event.xvisibility;
    *window = v.window;
    // Fully obscured: wholly under other windows, or where the screen is not.
    *out_of_sight = v.state == VisibilityFullyObscured;
    return true;
}
