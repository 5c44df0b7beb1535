// Marks what a module exports; everything else stays hidden.
#pragma once

#define QF_EXPORT __attribute__((visibility("default")))
