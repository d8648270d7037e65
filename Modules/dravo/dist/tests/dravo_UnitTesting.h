#pragma once

namespace Dravo
{
namespace UnitTesting
{
/** The library's check cases register themselves at start-up. Calling this does nothing; referring
    to it keeps their unit in a program linked from a static library, which would drop it otherwise. */
void registerLibraryCases() noexcept;
} // namespace UnitTesting
} // namespace Dravo
