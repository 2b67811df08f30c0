// The host profile's names filled from this computer and its settings.
#include "decoys/hostnames.h"
#include "base/events.h"
#include "base/settings.h"

#include <windows.h>

void personaHostNames(HostNames *names)
{
    char sensor[SENSOR_NAME_SIZE];
    sensorNameNow(sensor, sizeof sensor);
    if (!sensor[0])
        localComputerName(sensor, sizeof sensor);
    char domain[DNS_NAME_SIZE];
    DWORD size = sizeof domain;
    if (!GetComputerNameExA(ComputerNameDnsDomain, domain, &size))
        domain[0] = 0;
    makeHostNames(sensor, domain, names);
}
