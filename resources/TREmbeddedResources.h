#pragma once

#include <cstddef>

namespace tavrisen::resources
{

/** A file compiled into the program. */
struct Resource
{
    const void* data = nullptr;
    size_t size = 0;
};

/** The resource of that name; empty (null, 0) when the build did not have its file. */
Resource getNamedResource (const char* resourceName) noexcept;

} // namespace tavrisen::resources
