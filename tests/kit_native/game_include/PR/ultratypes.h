/* The game keeps its console types in PR/ultratypes.h; the demo keeps them in ultratypes.h. This
 * stands in for the game's path so that the kit's replacement headers compile as in the game's build. */
#include <ultratypes.h>
