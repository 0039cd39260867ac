#pragma once

// Marks the classes, functions and data that libqxopcqxservices exports; everything else
// is hidden.
#define QXSERVICES_EXPORT __attribute__((visibility("default")))
