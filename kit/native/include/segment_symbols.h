/* The game's segment symbols as constants from its reference link map instead of linker symbols.
 * ROM offsets feed the media copy and the file-header routines; the RAM addresses are only printed,
 * except the application overlay, whose empty ROM and BSS ranges make its load and clear do nothing
 * (its code is already in the module). */
#ifndef SEGMENT_SYMBOLS_H
#define SEGMENT_SYMBOLS_H

#define KELO_SEG(addr) ((u8*)(__UINTPTR_TYPE__)(addr##ULL))

#define kernel_ROM_START KELO_SEG(0x00001050)
#define kernel_ROM_END KELO_SEG(0x00051E30)
#define kernel_VRAM KELO_SEG(0x802000A0)
#define kernel_TEXT_START KELO_SEG(0x802000A0)
#define kernel_VRAM_END KELO_SEG(0x802CA900)
#define kernel_BSS_END KELO_SEG(0x802CA900)
#define kernel_BSS_START KELO_SEG(0x80250E80)
#define kernel_TEXT_END KELO_SEG(0x80250E80)
#define kernel_DATA_START KELO_SEG(0x80250E80)
#define kernel_RODATA_END KELO_SEG(0x80250E80)

/* The segment's data in the ROM ends at 0xDE720. */
#define app_ROM_START KELO_SEG(0x00051E30)
#define app_ROM_END KELO_SEG(0x00051E30)
#define app_VRAM KELO_SEG(0x802CA900)
#define app_TEXT_START KELO_SEG(0x802CA900)
/* The console's BSS starts at 0x803571F0. */
#define app_VRAM_END KELO_SEG(0x803805E0)
#define app_BSS_START KELO_SEG(0x803805E0)
#define app_BSS_END KELO_SEG(0x803805E0)
#define app_TEXT_END KELO_SEG(0x803805E0)
#define app_DATA_START KELO_SEG(0x803805E0)
#define app_RODATA_END KELO_SEG(0x803805E0)

#define filetable_ROM_START KELO_SEG(0x000DE720)
#define filetable_ROM_END KELO_SEG(0x000DF5B0)
#define filesys_ROM_START KELO_SEG(0x000DF5B0)
#define filesys_ROM_END KELO_SEG(0x00618B70)
#define audio_seq_ROM_START KELO_SEG(0x00618B70)
#define audio_seq_ROM_END KELO_SEG(0x0062D460)
#define audio_ctl_ROM_START KELO_SEG(0x0062D460)
#define audio_ctl_ROM_END KELO_SEG(0x006314D0)
#define audio_tbl_ROM_START KELO_SEG(0x006314D0)
#define audio_tbl_ROM_END KELO_SEG(0x00800000)

#define SEGMENT_VRAM_START(seg) (seg##_VRAM)
#define SEGMENT_VRAM_END(seg) (seg##_VRAM_END)
#define SEGMENT_VRAM_SIZE(seg) ((u32)(SEGMENT_VRAM_END(seg) - SEGMENT_VRAM_START(seg)))
#define SEGMENT_ROM_START(seg) (seg##_ROM_START)
#define SEGMENT_ROM_END(seg) (seg##_ROM_END)
#define SEGMENT_ROM_SIZE(seg) ((u32)(SEGMENT_ROM_END(seg) - SEGMENT_ROM_START(seg)))
#define SEGMENT_TEXT_START(seg) (seg##_TEXT_START)
#define SEGMENT_TEXT_END(seg) (seg##_TEXT_END)
#define SEGMENT_TEXT_SIZE(seg) ((u32)(SEGMENT_TEXT_END(seg) - SEGMENT_TEXT_START(seg)))
#define SEGMENT_DATA_START(seg) (seg##_DATA_START)
#define SEGMENT_RODATA_END(seg) (seg##_RODATA_END)
#define SEGMENT_DATA_SIZE(seg) ((u32)(SEGMENT_RODATA_END(seg) - SEGMENT_DATA_START(seg)))
#define SEGMENT_BSS_START(seg) (seg##_BSS_START)
#define SEGMENT_BSS_END(seg) (seg##_BSS_END)
#define SEGMENT_BSS_SIZE(seg) ((u32)(SEGMENT_BSS_END(seg) - SEGMENT_BSS_START(seg)))

#endif
