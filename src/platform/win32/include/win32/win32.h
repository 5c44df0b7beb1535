// The suite's Win32-shaped platform layer, all of it.
#pragma once

#include "win32/clock.h"
#include "win32/files.h"
#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/msgbox.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/types.h"
#include "win32/window.h"
