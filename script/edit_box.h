// The modal edit box as script commands ask for it: the platform's box with the
// engine's painter, which the program installs (the glyph code draws it).
#pragma once
#include <string>

#include "platform/ui.h"

// Draws the box over window 0; null until the program installs it (the box then cannot
// be shown).
extern PlatEditPaintFn g_edit_box_painter;

// Shows the box with the installed painter; a PlatEditAnswer, with the text in *text
// after OK.
int edit_box_ask(PlatEditBox box, std::string* text);
