// The objects behind qzkit.Frame, qzkit.Array and qzkit.FileRef: one handle of the kit each,
// sharing its data. A Frame read from a slot sees the same entries as the slot, as the kit's
// own handles do.
#pragma once

#include "qzkernel/QzArray.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"

struct QzPyFrame {
    CQzFrame handle;
};

struct QzPyArray {
    CQzArray handle;
};

struct QzPyFileRef {
    CQzFileRef ref;
};
