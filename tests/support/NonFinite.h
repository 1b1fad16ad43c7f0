/*
 * Float NaN and infinity constants for tests that feed non-finite values.
 */
#pragma once

#include <limits>

namespace tavrisen::test
{

inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr float inf = std::numeric_limits<float>::infinity();

} // namespace tavrisen::test
