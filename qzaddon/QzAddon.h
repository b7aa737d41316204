// Umbrella header of the extension library.
#pragma once

#include "qzaddon/QzExtensionValue.h"
#include "qzkernel/QzKernel.h"
