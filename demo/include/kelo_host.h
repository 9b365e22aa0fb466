/* Services of the host beyond the console library. */
#ifndef KELO_HOST_H
#define KELO_HOST_H

#include <ultratypes.h>
#include <libultra/os.h>

/* The other host functions and the options the host writes are declared by the build kit's
 * forced header (kelo_native.h). */
/* Decompresses the MIO0 block at src into dst (room for its decompressed size). */
void mio0_decompress(void* src, void* dst);

#endif
