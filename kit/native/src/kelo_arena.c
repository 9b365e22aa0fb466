/* A bump allocator inside the console's RDRAM window, over the kernel and application image area
 * that the game reserves from its heaps (the module's code lives elsewhere). The cursor starts above
 * the memory that every level load clears, and the audio library's 29-bit physical masks leave
 * window addresses intact. Blocks are never freed. */


#define ARENA_START 0x802000A0u
#define ARENA_END 0x80380000u

static unsigned int sCursor = ARENA_START;

void* kelo_arena_alloc(unsigned int size, unsigned int align) {
    const unsigned int p = (sCursor + align - 1) & ~(align - 1);
    unsigned char* out;
    unsigned int i;
    if (p + size > ARENA_END || p + size < p) kelo_fatal("kelo_arena_alloc: native arena full", size);
    sCursor = p + size;
    out = KELO_PTR(p);
    for (i = 0; i < size; i++) out[i] = 0;
    return out;
}
