// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What choosing a menu item does, wherever the choice comes from (a QMenu, a D-Bus host).

#include "platform/MenuModel.h"

namespace wavlet
{

// Sends the item's action to its target with the item as sender. Terminate, which has no target,
// ends the event loop once the current event is done. The caller keeps the item alive meanwhile.
void dispatchMenuItem(const MenuItem& item);

} // namespace wavlet
