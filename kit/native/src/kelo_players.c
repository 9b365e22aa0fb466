/* The per-player state switch of split screen: the game's per-player globals are registered as
 * regions, each player keeps a copy of every region in its slot, and a switch swaps the live bytes
 * with the slot of the new player. */
int kelo_players = 1;
int kelo_level_players = 1;
int kelo_player_cur = 0;

#define MAX_REGIONS 192
#define SLOT_BYTES 0x14000u

typedef struct {
    unsigned char* addr; /* the live bytes */
    unsigned int size;
    unsigned int offset; /* into each slot */
} Region;

static Region sRegions[MAX_REGIONS];
static int sRegionCount;
static unsigned int sSlotUsed;
static unsigned char sSlots[KELO_MAX_PLAYERS][SLOT_BYTES] __attribute__((aligned(8)));

static void copy(unsigned char* dst, const unsigned char* src, unsigned int n) {
    unsigned int i;
    for (i = 0; i < n; i++) dst[i] = src[i];
}

void kelo_player_register(void* addr, unsigned int size) {
    Region* r;
    int i;
    for (i = 0; i < sRegionCount; i++) {
        if (sRegions[i].addr == addr) return;
    }
    if (sRegionCount >= MAX_REGIONS) kelo_fatal("kelo_player_register: too many regions", (unsigned int)sRegionCount);
    /* Compared without the sum, which a huge size would wrap past the limit. */
    if (size > SLOT_BYTES - sSlotUsed) kelo_fatal("kelo_player_register: slot arena full", sSlotUsed + size);
    r = &sRegions[sRegionCount++];
    r->addr = addr;
    r->size = size;
    r->offset = sSlotUsed;
    sSlotUsed = (sSlotUsed + size + 7) & ~7u;
    for (i = 0; i < KELO_MAX_PLAYERS; i++) copy(&sSlots[i][r->offset], r->addr, size);
}

void kelo_player_switch(int i) {
    int k;
    if (i == kelo_player_cur) return;
    if (i < 0 || i >= kelo_players) kelo_fatal("kelo_player_switch: bad player", (unsigned int)i);
    for (k = 0; k < sRegionCount; k++) {
        const Region* r = &sRegions[k];
        copy(&sSlots[kelo_player_cur][r->offset], r->addr, r->size);
        copy(r->addr, &sSlots[i][r->offset], r->size);
    }
    kelo_player_cur = i;
}

void* kelo_player_peek(int i, void* addr) {
    int k;
    if (i == kelo_player_cur) return addr;
    if (i < 0 || i >= kelo_players) return 0;
    for (k = 0; k < sRegionCount; k++) {
        if (sRegions[k].addr == addr) return &sSlots[i][sRegions[k].offset];
    }
    return 0;
}

int kelo_region_count(void) { return sRegionCount; }

void kelo_players_sync_regions(int first, int end) {
    int p, k;
    if (end > sRegionCount) end = sRegionCount;
    for (p = 0; p < kelo_players; p++) {
        if (p == kelo_player_cur) continue;
        for (k = first; k < end; k++) copy(&sSlots[p][sRegions[k].offset], sRegions[k].addr, sRegions[k].size);
    }
}

void kelo_players_sync(void) { kelo_players_sync_regions(0, sRegionCount); }

/* Registration is explicit: the module has no constructors. */
void kelo_players_init(void) {
    kelo_reg_game();
    kelo_reg_camera();
    kelo_reg_hud();
    kelo_reg_shadow();
    kelo_reg_hang_glider0();
    kelo_reg_hang_glider1();
    kelo_reg_hang_glider2();
    kelo_reg_rocket_belt();
    kelo_reg_rocket_belt_sound();
    kelo_reg_rocket_belt_poses();
    kelo_reg_rocket_belt_move();
    kelo_reg_gyrocopter();
    kelo_reg_gyrocopter_sound();
    kelo_reg_gyrocopter_poses();
    kelo_reg_gyrocopter_move();
    kelo_reg_jumble_hopper();
    kelo_reg_plumeer();
    kelo_reg_plumeer_sound();
    kelo_reg_plumeer_flutter();
    kelo_reg_plumeer_move();
    kelo_reg_cannonball();
    kelo_reg_cannonball_pilot();
    kelo_reg_skydiving();
    kelo_reg_skydiving_drift();
    kelo_reg_skydiving_sound();
    kelo_reg_task();
    kelo_reg_snap();
}
