// Global memory blocks that any module may lock, size and free.
//
// A handle points at a block that carries its own header (size, lock count,
// a check word), so a handle made by one module is freed by another, as
// TWAIN requires of the images and containers it passes. A GMEM_FIXED
// block's handle is its data pointer; a GMEM_MOVEABLE block keeps its handle
// when it is resized. Handles that are not live blocks are refused with
// ERROR_INVALID_HANDLE, never read.
#pragma once

#include "win32/types.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_MODIFY 0x0080
#define GMEM_LOCKCOUNT 0x00FF
#define GMEM_INVALID_HANDLE 0x8000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

extern "C" {
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// Without GMEM_MOVEABLE in flags, a fixed block may shrink but not grow.
HGLOBAL GlobalReAlloc(HGLOBAL block, size_t bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL block);
// FALSE with NO_ERROR when the block became unlocked; FALSE with ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL block);
// The size asked for at allocation or resize.
size_t GlobalSize(HGLOBAL block);
// The lock count (GMEM_LOCKCOUNT bits), GMEM_INVALID_HANDLE for a bad handle.
UINT GlobalFlags(HGLOBAL block);
// Returns null on success, the handle when it is not a valid block.
HGLOBAL GlobalFree(HGLOBAL block);
HGLOBAL GlobalHandle(LPCVOID pointer);
// A moveable block made of `bytes` of memory from malloc or calloc, without a
// copy: the block owns it from then on, and GlobalFree gives it to free.
// Null when the memory is already a block's or no header could be had.
HGLOBAL QfGlobalAdopt(void* data, size_t bytes);
}
