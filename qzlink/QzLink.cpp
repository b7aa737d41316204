// Start-up and shut-down work done when the endpoint library is loaded and unloaded.
#include "qzlink/QzLink.h"
