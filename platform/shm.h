// Named shared memory between two processes (the compiler link): POSIX shared-memory
// objects under per-user names, mapped whole. The creator unlinks the name when it is
// done, on every path, so nothing stays behind in the system's shared-memory folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct PlatShm {
    uint8_t* data = nullptr;
    size_t size = 0;
    int fd = -1;
};

// The system name of shared object `base` for this user and runtime folder: shared-memory
// names are machine-wide on Linux, and two users' engines must not meet in one object.
std::string plat_shm_user_name(const char* base);

// Creates the object `name` of `size` bytes anew (an object left under the name is
// unlinked first, and stays with whoever still maps it), backed now so a write never
// faults for lack of memory, and maps it read-write; its bytes are zero.
// 0, or -1 (nothing is left open or named).
int plat_shm_create(const std::string& name, size_t size, PlatShm* out);
// Maps an existing object whole; 0, or -1 when it does not exist or cannot be mapped.
int plat_shm_open(const std::string& name, PlatShm* out);
// Unmaps and closes; the name stays until unlinked.
void plat_shm_close(PlatShm* shm);
// Removes the name; a missing name is no error.
void plat_shm_unlink(const std::string& name);
// Whether an object of that name exists (tests check that none is left behind).
bool plat_shm_exists(const std::string& name);

// A lock of the same scope as the objects (machine-wide, per user): `name` is a shared
// object used only for its lock. 0 taken (*handle holds it), 1 someone else holds it,
// -1 it cannot be made. Letting go removes the name.
int plat_shm_lock_take(const std::string& name, int* handle);
void plat_shm_lock_drop(const std::string& name, int handle);

// Tests: a creator that fails when it returns nonzero for (name, size); null restores
// the real behaviour.
using PlatShmFailFn = int (*)(const std::string& name, size_t size);
void plat_shm_set_fail(PlatShmFailFn fn);
