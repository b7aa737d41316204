// Umbrella header of the endpoint library.
#pragma once

#include "qzkernel/QzKernel.h"
#include "qzlink/QzRasConnection.h"
