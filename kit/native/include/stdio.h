/* Shadows the game's stdio.h: the module prints nothing through the C library. */
#ifndef STDIO_H
#define STDIO_H
#endif
