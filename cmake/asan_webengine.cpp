// Linked into every program of the address-sanitizer build (CMakeLists.txt): two
// third-party habits the sanitizer cannot be told about otherwise, kept to those libraries.
// Qt WebEngine frees some of its objects through a base whose size differs from the one
// allocated (seen when a page is destroyed). The sanitizer can suppress that report only
// for the whole process, and this check must stay on for our own code: this sized delete
// comes first in symbol lookup and passes on to the sanitizer's, except for a mismatched
// size freed directly by Qt WebEngine, which goes to the unsized delete (still checked for
// double and wild frees).
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <new>

// The sanitizer's allocator interface (gcc ships no header for it).
extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *p);

namespace {

using SizedDelete = void (*)(void *, std::size_t) noexcept;

SizedDelete next(const char *name)
{
    return reinterpret_cast<SizedDelete>(dlsym(RTLD_NEXT, name));
}

bool freedByWebEngine(const void *caller)
{
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "/libQt6WebEngineCore.so");
}

bool mismatched(void *p, std::size_t size)
{
    return p && __sanitizer_get_ownership(p) && __sanitizer_get_allocated_size(p) != size;
}

} // namespace

void operator delete(void *p, std::size_t size) noexcept
{
    static const SizedDelete sized = next("_ZdlPvm");
    if (mismatched(p, size) && freedByWebEngine(__builtin_return_address(0)))
        ::operator delete(p);
    else
        sized(p, size);
}

void operator delete[](void *p, std::size_t size) noexcept
{
    static const SizedDelete sized = next("_ZdaPvm");
    if (mismatched(p, size) && freedByWebEngine(__builtin_return_address(0)))
        ::operator delete[](p);
    else
        sized(p, size);
}

// Mesa's GL driver, loaded when Qt makes its shared GL context on an X display, keeps what
// it sets up on first use (some 250 strings) in its own globals for the process's life. The
// GL loader unloads it before the leak check runs; with its globals gone those blocks look
// leaked, under stacks the sanitizer can no longer name or suppress. Left loaded, they stay
// reachable, and every other library is unloaded as usual.
extern "C" int dlclose(void *handle)
{
    static const auto real = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_NEXT, "dlclose"));
    link_map *map = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name
        && (std::strstr(map->l_name, "/libGLX_mesa.so") || std::strstr(map->l_name, "_dri.so")))
        return 0;
    return real(handle);
}
