/* The game's own records and globals that the build kit's native C code works on, by role: the
 * drawing channel, the display-list write position, the level's terrain, the text font, bitmaps,
 * the media copy and the records whose layout the kit checks. */
#ifndef GAME_RECORDS_H
#define GAME_RECORDS_H

#include <ultra64.h>
#include <gbi.h>
#include <libaudio.h>
#include "sched_task.h"

/* A drawing channel: one view with its viewport and what it draws. Rows are counted bottom-up. */
#define GAME_CHANNEL_TERRAIN 2   /* flag: draws terrain */
#define GAME_CHANNEL_NO_ENV 0xFFFF
typedef struct {
    u16 flags;
    u16 envId;
    s16 viewX0, viewX1;
    s16 viewY0, viewY1;
    u16 terrain; /* index into the level's terrain records */
    u16 pad;
    f32 camPos[3];
} GameChannel;

/* The channel of each player's view. */
extern GameChannel gGameChannels[2];
/* The display-list write position of the frame being built. */
extern Gfx* gGameDisplayListHead;

/* A parsed terrain record: bounding box, then the margin of its far plane. */
typedef struct {
    f32 bboxMin[3];
    f32 bboxMax[3];
    f32 margin;
} GameTerrain;
extern s32 gGameTerrainCount;
extern GameTerrain* gGameTerrains[];

/* The text fonts: font 6 is the menu font, whose character string lists its glyphs in order. */
#define GAME_TEXT_FONT 6
typedef struct {
    const char* chars;
} GameFont;
typedef struct {
    GameFont* fonts[8];
} GameGfxTable;
extern GameGfxTable* gGameGfxTable;

/* A bitmap record in host layout. */
typedef struct {
    s16 width;
    s16 width_img;
    s16 s;
    s16 t;
    void* buf;
    s16 actualHeight;
    s16 LUToffset;
} GameBitmap;

/* Copies size bytes from src (a ROM offset, or RAM) to dst. */
void game_media_copy(void* dst, void* src, u32 size);

/* Records whose layout the kit checks. */
typedef struct {
    u8 bytes[0x18];
} UnkCommStruct;
typedef struct {
    u8 bytes[0x14];
} UnkPartStruct_Unk8;
typedef struct {
    u32 id;
    u16 count;
#if defined(_MSC_VER)
    u16 ext;
#endif
    u8 rest[0x12];
} Unk8033F050;

#endif
