#pragma once

#define OPCMODEL_EXPORT __attribute__((visibility("default")))
