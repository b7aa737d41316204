// Disk space held back in a file of its own, so that it can be given back at the moment the
// disk is full: what must still be written then (removals, a checkpoint) finds room.
#pragma once

#include <cstdint>
#include <string>

// Makes sure the file holds nBytes of allocated space (created owner-only when missing);
// FALSE, and no file left, when the space is not there.
bool QzHoldSpace(const std::string& path, long nBytes);
// Gives the space back (removes the file); TRUE when there was a file to remove.
bool QzGiveSpaceBack(const std::string& path);
// The bytes an unprivileged writer may still use on the disk that holds the file's folder; -1
// when that cannot be told.
int64_t QzFreeSpace(const std::string& path);
