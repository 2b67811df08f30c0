// The removal (-u): what the installation put into the registry goes, the
// files stay in place.
#ifndef LW_UNINSTALLER_H
#define LW_UNINSTALLER_H

// 1 when the user declined, 0 when everything was removed, -1 otherwise.
int uninstaller();

#endif
