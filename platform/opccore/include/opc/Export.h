/*
 * Gives marked symbols default visibility, so they stay exported under -fvisibility=hidden.
 */
#pragma once

#if defined(OPCCORE_BUILDING)
#define OPCCORE_EXPORT __attribute__((visibility("default")))
#else
#define OPCCORE_EXPORT __attribute__((visibility("default")))
#endif
