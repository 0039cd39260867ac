/*
 * Defines the macro that keeps marked symbols visible outside their shared library.
 */
#pragma once

#define QXI18N_EXPORT __attribute__((visibility("default")))
