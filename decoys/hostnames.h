// The persona host's names on this computer: the sensor's name in the
// forms of the host profile, in the domain the computer is in.
#ifndef LW_HOSTNAMES_H
#define LW_HOSTNAMES_H

#include "protocols/hostprofile.h"

// Taken afresh for each connection, so a new SensorName shows at once.
void personaHostNames(HostNames *names);

#endif
