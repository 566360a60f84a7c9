/*
 * Returns the version compiled into this library, a literal callers must not free.
 */
#include "standinpart.h"

#ifndef QUENHOLT_STANDIN_PART_VERSION
#error "QUENHOLT_STANDIN_PART_VERSION must be defined by the build"
#endif

extern "C" const char* quenholtStandinPartVersion()
{
    return QUENHOLT_STANDIN_PART_VERSION;
}
