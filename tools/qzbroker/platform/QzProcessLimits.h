// Process limits the broker needs: every session holds two descriptors (its connection and its
// wake-up), so a thousand sessions need more than the usual soft limit of 1024.
#pragma once

// Raises the soft limit on open descriptors to the hard limit; returns the limit in force.
long QzRaiseDescriptorLimit();
