// Anonymous temporary files for the spill stores: created with mkstemp in TMPDIR (else /tmp), mode 0600,
// and unlinked at once, so the file disappears when its descriptor is closed and no name is ever opened
// again. Offsets and sizes are 64-bit. Failures post their diagnostic and return 1.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kTmpNameSize = 261;

// Creates the file; the name it had is written to name (kTmpNameSize bytes) for diagnostics.
int tmpFileCreate(int *fd, char *name);
int tmpFileWriteAt(int fd, int64_t offset, const void *data, std::size_t n);
// Reads up to n bytes; fewer only at the end of the file.
int tmpFileReadAt(int fd, int64_t offset, void *buffer, std::size_t n, std::size_t *got);
// Reads exactly n bytes; a short file is an error.
int tmpFileReadExact(int fd, int64_t offset, void *buffer, std::size_t n);
int tmpFileTruncate(int fd, int64_t size);
void tmpFileClose(int *fd);
