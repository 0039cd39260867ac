// The save's own archive writer against libzip: the same bytes, the same errors.

#include "ArchiveWriter.h"

#include <gtest/gtest.h>
