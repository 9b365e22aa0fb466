/* The console library. */
#ifndef ULTRA64_H
#define ULTRA64_H

#include "ultratypes.h"
#include "os.h"
#include "sptask.h"

#endif
