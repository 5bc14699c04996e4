// Functions looked up in a library opened at run time with dlopen: for the
// libraries the program opens only when it first needs them.
#pragma once

#include <dlfcn.h>

namespace duzoza {

// Sets `out` to the function `name` of `library`; false when it is missing.
template <class Function> bool look_up_function(void* library, const char* name, Function& out)
{
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

} // namespace duzoza
