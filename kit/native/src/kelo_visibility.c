/* Infinite detail and view distance: the far plane of a channel that draws the level's terrain
 * reaches past the farthest corner of the terrain's bounding box. */
#include <math.h>
#include "game_records.h"

int kelo_infinite_lod = 0;
int kelo_infinite_view_distance = 0;

static float farthest(float cam, float lo, float hi) {
    const float a = fabsf(cam - lo), b = fabsf(cam - hi);
    return a > b ? a : b;
}

float kelo_visibility_far(void* chan, float far) {
    const GameChannel* c = chan;
    const GameTerrain* t;
    float dx, dy, dz, d;
    if (!kelo_infinite_view_distance || !(c->flags & GAME_CHANNEL_TERRAIN) || c->terrain >= gGameTerrainCount) return far;
    t = gGameTerrains[c->terrain];
    if (t == NULL) return far;
    dx = farthest(c->camPos[0], t->bboxMin[0], t->bboxMax[0]);
    dy = farthest(c->camPos[1], t->bboxMin[1], t->bboxMax[1]);
    dz = farthest(c->camPos[2], t->bboxMin[2], t->bboxMax[2]);
    d = sqrtf(dx * dx + dy * dy + dz * dz) + t->margin + 1000.0f;
    return d > far ? d : far;
}
