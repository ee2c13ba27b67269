// Library start-up and shutdown: what the loading and unloading of the driver do.
#pragma once

// Start-up, once per load: records the driver's own file, initialises ICU and writes the
// XU_ASSERTS_FILE stamp. Returns 0.
int libraryAttach();
// Shutdown, at unload and at process exit alike: releases what start-up and the process-wide
// services hold. Safe to run once after every handle is gone, and tolerant of handles left behind.
void libraryDetach();
// The driver's file (full path) as found by dladdr; empty before start-up.
const char *driverModulePath();
