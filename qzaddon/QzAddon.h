// Umbrella header of the extension library.
#pragma once

#include "qzkernel/QzKernel.h"
