// Umbrella header of the data library.
#pragma once

#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzConv.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzFile.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzObject.h"
#include "qzkernel/QzPath.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzString.h"
#include "qzkernel/QzTypes.h"
