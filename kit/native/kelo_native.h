/* Forced ahead of every game source file of the module, before the game's own headers: host-width
 * types, feature macros, address translation and byte-order helpers, and the declarations of the
 * host functions and of the kit's native state and functions. Nothing here defines storage. */
#ifndef KELO_NATIVE_H
#define KELO_NATIVE_H

#define KELO_NATIVE 1

/* The host's size type; the guards keep the game's headers from declaring a 32-bit one. */
#ifndef _SIZE_T_DEF
#define _SIZE_T_DEF
#endif
#ifndef _SIZE_T
#define _SIZE_T
#endif
typedef __SIZE_TYPE__ size_t;

/* A 32-bit `long` where the host has one (Windows), else `int` (LP64). */
#if defined(_WIN32)
#define KELO_LONG32 long
#else
#define KELO_LONG32 int
#endif

/* ---- Host functions (the module's import list) ------------------------------------------------ */
unsigned int kelo_to_vaddr(void* p);
void* kelo_to_host(unsigned int a);
void kelo_swap(void* p, unsigned int count, unsigned int stride, const char* layout);
_Noreturn void kelo_fatal(const char* msg, unsigned int value);
void kelo_log(const char* msg, unsigned int value);
#define KELO_LOGF(msg, v) kelo_log((msg), (unsigned int)(v))
int kelo_direct_start(int* file, int* cls, int* veh, int* test, int* pilot);
void kelo_fb_copy(unsigned int dst, unsigned int src);
void kelo_fb_pixels(unsigned int fb, unsigned KELO_LONG32* idx, int count, unsigned int color);
void kelo_present_set_event(void* mq, void* msg);
int kelo_present_active(void);
int kelo_p2_pilot_env(void);

/* ---- Address translation ------------------------------------------------------------------------ */
/* The module's one-region map (kept by the module shim); the identity over all 32-bit addresses
 * until the host registers a region. */
struct kelo_vmap_t {
  __UINTPTR_TYPE__ host;
  unsigned long long size;
  unsigned int vbase;
  unsigned int pad;
};
extern struct kelo_vmap_t kelo_vmap;

static inline unsigned int kelo_u32_of(__UINTPTR_TYPE__ p) {
  const __UINTPTR_TYPE__ off = p - kelo_vmap.host;
  if (off < kelo_vmap.size) return (unsigned int)(kelo_vmap.vbase + off);
  return kelo_to_vaddr((void*)p);
}
static inline void* kelo_ptr_of(unsigned int a) {
  const unsigned int off = a - kelo_vmap.vbase;
  if (off < kelo_vmap.size) return (void*)(kelo_vmap.host + off);
  return kelo_to_host(a);
}
/* Pointer (or 32-bit integer) to a console address, and console address to a host pointer. They
 * call functions, so they cannot stand in static initialisers. */
#define KELO_U32(p) kelo_u32_of((__UINTPTR_TYPE__)(p))
#define KELO_PTR(a) kelo_ptr_of((unsigned int)(a))

/* ---- Byte order --------------------------------------------------------------------------------- */
/* Layout: items separated by blanks, each an optional count and b (byte), h (2), w (4) or d (8). */
#define KELO_SWAP(p, count, T, layout) kelo_swap((p), (count), (unsigned int)sizeof(T), (layout))
#define KELO_SWAP16(p, count) kelo_swap((p), (count), 2, "h")
#define KELO_SWAP32(p, count) kelo_swap((p), (count), 4, "w")

/* ---- Widescreen, fill screen, HUD anchors and elements ------------------------------------------ */
extern float kelo_widescreen_aspect; /* output w/h; 0 = 4:3 */
extern int kelo_fill_screen;
extern int kelo_fill_frame; /* 1 once a fill view was drawn this frame */
float kelo_widescreen_xscale(void* chan);
float kelo_fill_yscale(void* chan);
float kelo_split_out_aspect(void);
void kelo_widescreen_tag(void* chan, int on);

extern int kelo_hud_anchor;  /* 'L', 'C' or 'R' */
extern int kelo_hud_vanchor; /* 'T', 'M' or 'B' */
void kelo_hud_emit_anchor(int anchor);
void kelo_hud_set_anchor(int anchor);
void kelo_hud_emit_vanchor(int anchor);
void kelo_hud_set_anchor2(int anchor, int vanchor);
void kelo_hud_anchor_xy(int x, int y);

/* HUD element ids: the element of the following flight-HUD draws and of text printed now. */
#define KELO_HUD_SPEED 1
#define KELO_HUD_TIMER 2
#define KELO_HUD_THROTTLE 3
#define KELO_HUD_FUEL 4
#define KELO_HUD_ALTIMETER 5
#define KELO_HUD_RADAR 6
#define KELO_HUD_SEA_LEVEL 7
#define KELO_HUD_PHOTOS 8
#define KELO_HUD_MESSAGES 9
#define KELO_HUD_CB_POWER 10
#define KELO_HUD_CB_HEADING 11
#define KELO_HUD_CB_ELEVATION 12
extern int kelo_hud_elem;
void kelo_hud_tag(int on);
void kelo_hud_element(int id);
void kelo_hud_emit_element(int id);
void kelo_hud_split_tag(int on);
/* The font queue: tags current at print time (anchor | vanchor << 8 | element << 16), the markers a
 * queued message needs before it, and those that restore the current tags after the queue. */
unsigned int kelo_hud_tags_pack(void);
void kelo_hud_tags_emit(unsigned int tags, unsigned int prev, int first);
void kelo_hud_tags_restore(unsigned int last);

/* ---- Split screen ------------------------------------------------------------------------------- */
extern int kelo_split;
extern int kelo_split_req;
extern int kelo_split_hint;
extern int kelo_split_layout;
extern int kelo_split_lr;
extern int kelo_split_collide;
extern int kelo_split_share;
extern int kelo_p2_pilot;
void kelo_split_apply(int on);
void kelo_split_poll(void);
void kelo_cont_enable(int idx, int on);
void kelo_split_viewport(void* camera, int i);
float kelo_split_reticle_half(void* camera);

/* ---- Players ------------------------------------------------------------------------------------ */
#define KELO_MAX_PLAYERS 2
extern int kelo_players;
extern int kelo_player_cur;
extern int kelo_level_players;
void kelo_player_register(void* addr, unsigned int size);
void kelo_player_switch(int i);
void kelo_players_sync(void);
int kelo_region_count(void);
void kelo_players_sync_regions(int first, int end);
void* kelo_player_peek(int i, void* addr);
#define KELO_REG(sym) kelo_player_register((void*)&(sym), (unsigned int)sizeof(sym))
void kelo_players_init(void);
void kelo_reg_game(void);
void kelo_reg_camera(void);
void kelo_reg_hud(void);
void kelo_reg_shadow(void);
void kelo_reg_hang_glider0(void);
void kelo_reg_hang_glider1(void);
void kelo_reg_hang_glider2(void);
void kelo_reg_rocket_belt(void);
void kelo_reg_rocket_belt_sound(void);
void kelo_reg_rocket_belt_poses(void);
void kelo_reg_rocket_belt_move(void);
void kelo_reg_gyrocopter(void);
void kelo_reg_gyrocopter_sound(void);
void kelo_reg_gyrocopter_poses(void);
void kelo_reg_gyrocopter_move(void);
void kelo_reg_jumble_hopper(void);
void kelo_reg_plumeer(void);
void kelo_reg_plumeer_sound(void);
void kelo_reg_plumeer_flutter(void);
void kelo_reg_plumeer_move(void);
void kelo_reg_cannonball(void);
void kelo_reg_cannonball_pilot(void);
void kelo_reg_skydiving(void);
void kelo_reg_skydiving_drift(void);
void kelo_reg_skydiving_sound(void);
void kelo_reg_task(void);
void kelo_reg_snap(void);

/* ---- Per-player display objects ----------------------------------------------------------------- */
extern unsigned char kelo_dobj_owner[100];
extern unsigned char kelo_dobj_cockpit[100];
extern unsigned char kelo_dobj_near[100];
extern unsigned KELO_LONG32 kelo_dobj_near_parts[100];
#define KELO_DOBJ_OTHER(id) (kelo_dobj_owner[id] != 0 && kelo_dobj_owner[id] != kelo_player_cur + 1)
#define KELO_DOBJ_COCKPIT_OTHER(id) (kelo_dobj_cockpit[id] != 0 && kelo_dobj_cockpit[id] != kelo_player_cur + 1)
#define KELO_DOBJ_NEAR_OTHER(id) (kelo_dobj_near[id] != 0 && kelo_dobj_near[id] != kelo_player_cur + 1)
#define KELO_DOBJ_NEAR_PARTS_SHOWN(id) (KELO_DOBJ_NEAR_OTHER(id) ? kelo_dobj_near_parts[id] : 0)
void kelo_dobj_near_set();
void kelo_dobj_claim();
void kelo_dobj_clone();

/* Controller: with more than one player, pad 0 is the current player's pad. */
#define KELO_CONT(i) (kelo_players > 1 && (i) == 0 ? kelo_player_cur : (i))

/* ---- Sound -------------------------------------------------------------------------------------- */
extern int kelo_evt_scope;
extern unsigned int kelo_evt_mute;
void kelo_evt_post_player(int i, int event);
void kelo_listener_set(int i, void* mat);
float kelo_player_dist(int i, float x, float y, float z);

/* ---- Free flight, text, visibility -------------------------------------------------------------- */
extern int kelo_free_flight;
int kelo_text_encode(const char* ascii, short* out, int max);
int kelo_text_encode_style(const char* ascii, short* out, int max, int bold);
extern int kelo_infinite_lod;
extern int kelo_infinite_view_distance;
float kelo_visibility_far(void* chan, float far);

/* ---- Per-frame draw budgets --------------------------------------------------------------------- */
#define KELO_DL_LEN 65536       /* display-list commands per frame buffer */
#define KELO_MATRIX_LEN 4096    /* matrices per frame (indices stay 16-bit) */
#define KELO_SORT_LEN 512       /* sort entries */
#define KELO_SORT_DOBJ_LEN 128  /* sort entries of display objects */

#endif
