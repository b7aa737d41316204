// Start-up and shut-down work done when the extension library is loaded and unloaded.
#include "qzaddon/QzAddon.h"
