// The declarations of the layer command (slot 1) and the drawing command (slot 2) for
// writer-built test games: each a line of the game's source, every argument named by its
// place, so a game names the arguments it gives. Macros, so a source can be one literal.
#pragma once

#define CG_COMMAND_LINE                                                                                         \
    "command 1 cg name:str num:num visible:num opacity:num x:num y:num priority:num tone:num colour:num width:num " \
    "height:num p11:num p12:num p13:num p14:num p15:num p16:num p17:num p18:num p19:num p20:num p21:num p22:num "  \
    "p23:num p24:num tex:num target:num p27:num x100:num y100:num p30:num p31:num p32:num p33:num p34:num "        \
    "p35:num p36:num p37:num p38:num p39:num p40:num p41:num p42:num p43:num p44:num p45:num file:str share:str "  \
    "alphafrom:str p49:num mlevel:num mask:str mnum:num msoft:num blend:num p55:num p56:num p57:num\n"

#define DRAW_COMMAND_LINE                                                                                        \
    "command 2 draw src:str dst:str src2:str src3:str n0:num n1:num n2:num n3:num p8:num value:raw value2:raw "   \
    "text:str x1:num y1:num x2:num y2:num w:num h:num hx1:num hy1:num hx2:num hy2:num hw:num hh:num rnear:num "   \
    "rlin:num rcub:num rsup:num rlan:num rot:num rots:num tone:num colour:num sepia:num blit:num blitdst:num "     \
    "xfade:num none37:num diffc:num diffs:num trim:num canvas:num bright:num thresh:num flip:num mirror:num "      \
    "mosaic:num blur:num bbh:num bbv:num bb:num bsh:num bbsh:num scatter:num waveh:num wavev:num wavehv:num "     \
    "neg:num fillrgb:num filla:num fillargb:num ramp:num swirl:num font:num textop:num copyall:num copy:num "     \
    "swap:num swapall:num paste:num capture:num\n"
