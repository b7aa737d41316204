// Umbrella header of the extension library.
#pragma once

#include "qzaddon/QzExtensionValue.h"
#include "qzaddon/QzbAPI.h"
#include "qzkernel/QzKernel.h"
