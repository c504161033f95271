// The edit box a game places on the main window (system services 10102 to 10105, 20005
// and 20006): a live single-line field at a place of window 0's client area. The window
// procedure hands it the clicks, keys and typed characters of window 0 while it has the
// focus, and the presentation draws it over the picture on every frame.
#pragma once
#include <cstdint>
#include <string>

#include "platform/edit_field.h"

struct PlatMsg;

struct EditChild {
    bool open;
    bool focused;
    int32_t at[4];  // x, y, width, height in window 0's client area
    PlatEditField field;
};
extern EditChild g_edit_child;

constexpr size_t EDIT_CHILD_LIMIT = 256;  // bytes typing fills at most

// Makes the box with its text at (x, y, w, h), without the focus; a second call replaces it.
void svc_edit_create(const std::string& text, const int32_t at[4]);
void svc_edit_close();
void svc_edit_set_text(const std::string& text);
std::string svc_edit_get_text();
// Gives the box the focus (typing goes into it) or takes it away.
void edit_child_focus(bool on);
// A click, key or typed character of window 0: 1 when the box took it (the game does not
// see it). A click on the box gives it the focus, a click elsewhere takes it away.
int edit_child_input(const PlatMsg* msg);
// Forgets the box (a new run).
void edit_child_reset();
