/* Included before every game source file by the game build (-include): what the native build of the
   game adds to every translation unit. */
#ifndef KELO_NATIVE_H
#define KELO_NATIVE_H

/* The game is built as native host code, not for the console. */
#define KELO_NATIVE 1

#endif
