#pragma once

#include <chrono>
#include <thread>

namespace tavrisen::test
{

/** Polls the condition until it holds or the time runs out, and returns it. For the
    threaded engine paths, whose worker hands results over on its own schedule. */
template <typename Condition>
bool waitUntil (Condition condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    return condition();
}

} // namespace tavrisen::test
