// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long either engine waits for a lock another connection holds before its error comes up.

namespace LockWait {

constexpr int kMs = 1500;

} // namespace LockWait
